/*
 * Checks the DClearLibraryPath guard, which sets LD_LIBRARY_PATH to an empty value while it lives
 * and puts back the exact bytes it found when it is destroyed. The data-driven case covers unset,
 * empty, non-UTF-8, Latin-1 and separator-laden values, so any text decoding on restore would show
 * as a byte mismatch. Other cases cover nested guards and a child shell started inside a guard's
 * scope.
 */
#include <QtTest>

#include <cstdlib>

#include "biz/ui/DClearLibraryPath.h"

namespace {
const char* const name = "LD_LIBRARY_PATH";

// Reads the variable straight from the C library, so the test does not share
// the code path it checks.
bool isSet() { return std::getenv(name) != nullptr; }
QByteArray rawValue() { return QByteArray(std::getenv(name)); }
}

class TestDClearLibraryPath : public QObject
{
    Q_OBJECT

private slots:
    // The process environment is shared by all cases, so clearing it first keeps one row's value
    // from leaking into the next.
    void init() { unsetenv(name); }
    void cleanupTestCase() { unsetenv(name); }

    void restoresExactBytes_data()
    {
        QTest::addColumn<bool>("wasSet");
        QTest::addColumn<QByteArray>("before");

        QTest::newRow("unset") << false << QByteArray();
        QTest::newRow("empty") << true << QByteArray("");
        QTest::newRow("plain") << true << QByteArray("/opt/app/lib:/usr/local/lib");
        QTest::newRow("chinese") << true << QByteArray("/home/用户/lib");
        QTest::newRow("not utf-8") << true << QByteArray("/data/\xff\xfe\x80lib:/x\xc3");
        QTest::newRow("latin-1") << true << QByteArray("/srv/caf\xe9/lib");
        QTest::newRow("spaces and separators") << true << QByteArray(" /a b::/c;$HOME ");
    }

    void restoresExactBytes()
    {
        QFETCH(bool, wasSet);
        QFETCH(QByteArray, before);
        if (wasSet)
            setenv(name, before.constData(), 1);

        {
            DClearLibraryPath guard;
            QVERIFY(isSet());
            QCOMPARE(rawValue(), QByteArray(""));
        }

        // An unset variable comes back set, but empty, which the loader treats alike.
        QVERIFY(isSet());
        QCOMPARE(rawValue(), wasSet ? before : QByteArray(""));
    }

    void nestedGuardsRestoreTheOuterValue()
    {
        const QByteArray before("/opt/\xfe/lib");
        setenv(name, before.constData(), 1);
        {
            DClearLibraryPath outer;
            {
                DClearLibraryPath inner;
                QCOMPARE(rawValue(), QByteArray(""));
            }
            QVERIFY(isSet());
            // The inner guard restores what it found, which is the outer guard's empty value
            // rather than the original bytes.
            QCOMPARE(rawValue(), QByteArray(""));
        }
        QCOMPARE(rawValue(), before);
    }

    void childProcessSeesTheEmptyValue()
    {
        setenv(name, "/opt/bundled/lib", 1);
        QByteArray seen;
        {
            DClearLibraryPath guard;
            QProcess child;
            // The shell prints the word unset only when the variable is absent, so the output []
            // proves the child inherited it set but empty.
            child.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("printf '[%s]' \"${LD_LIBRARY_PATH-unset}\"")});
            QVERIFY(child.waitForFinished(30000));
            seen = child.readAllStandardOutput();
        }
        QCOMPARE(seen, QByteArray("[]"));
        QCOMPARE(rawValue(), QByteArray("/opt/bundled/lib"));
    }
};

QTEST_GUILESS_MAIN(TestDClearLibraryPath)
#include "TestDClearLibraryPath.moc"
