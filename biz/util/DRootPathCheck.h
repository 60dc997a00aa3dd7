#pragma once

#include <QString>
#include <QStringList>

// What corvane-gui's tools read from and write to as root must lie where no
// other user can change any component of the path, from "/" down: another
// user could otherwise swap a folder or put a link in the way between the
// check and the use, and root would read or write wherever it leads. Only
// root is trusted (the rule of DChangeableEntry, walked as velloc-gui walks
// its installation folder). An ordinary user is not checked: what such a
// user can be led to, the user could reach anyway.
class DRootPathCheck
{
public:
    // The message that refuses the first of paths (files or folders, made
    // absolute against the working folder; empty ones are skipped) with a
    // component another user can change, naming that component, when this
    // process runs as root; empty otherwise. A missing component passes
    // only in a folder no other user may add entries to, sticky or not, as
    // what the tool makes there, or fails on, must not be another user's
    // first; a component that cannot be looked at is refused with the reason.
    static QString refusal(const QStringList& paths);
    // The same for folders the tool adds entries to other than under names
    // it made and renamed: there the sticky bit does not count, as what
    // another user puts there stays that user's. A missing folder passes:
    // the tool makes it (DMadePath::openForWritingInto).
    static QString writtenIntoRefusal(const QStringList& folders);
    // The message that names a component found changeable; empty for none.
    static QString refusalNaming(const QString& changeable);
};
