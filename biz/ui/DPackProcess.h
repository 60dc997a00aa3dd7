#pragma once

#include <QProcess>

// The child of a package maker. It leads a process group of its own, so that
// ending a run also ends what the child started (dpkg-deb's tar and
// compressor, rpmbuild under rpmpack.sh) instead of leaving them running.
class DPackProcess : public QProcess
{
    Q_OBJECT

public:
    explicit DPackProcess(QObject* parent);

    // Ends a running child and everything in its group: TERM first, so that a
    // script can remove its temporary files, then KILL after a grace period.
    // Waits until the child has ended, then up to another grace period until
    // no member of its group runs; returns whether a child was running.
    bool endGroupAndWait(int graceMs);

protected:
    void setupChildProcess() override;
};
