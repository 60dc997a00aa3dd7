/*
 * Qt Test cases for the Debian package ordering helpers: the string splitter and trimmer, the
 * Depends-line decoder, package registration and the dependency sort. QTest feeds each slot ending
 * in _data into the slot of the same name without that suffix. Packages reach
 * DDebFilesSortByDepends as text shaped like control output, a "Package:" line and then a
 * "Depends:" line. toposort must run before getResultDebInfos is read, and the helpers at the top
 * turn items and results into name lists for comparison. The expected orders pin the sorter's
 * rules: ready packages leave in name order, cycles leave as a whole, and names outside the
 * registered set are ignored.
 */
#include "biz/util/DDebFilesSortByDepends.h"
#include "biz/util/dantidepends.h"

#include <QStringList>
#include <QtTest>

#include <string>
#include <vector>

namespace {

// Keeps vector order, so a comparison checks the order of the names as well as the names.
QStringList names(const std::vector<std::shared_ptr<TDebDependItem>>& items)
{
    QStringList result;
    for (const auto& item : items) {
        result.append(QString::fromStdString(item->dependName));
    }
    return result;
}

// Read only after toposort, which fills the list this walks.
QStringList order(const DDebFilesSortByDepends& sorter)
{
    QStringList result;
    for (const TDebPkgInfo* package : sorter.getResultDebInfos()) {
        result.append(QString::fromStdString(package->pkgName));
    }
    return result;
}

// "name:dep1,dep2;name2:..." registers each package with that Depends value.
void registerAll(DDebFilesSortByDepends& sorter, const QString& spec)
{
    for (const QString& entry : spec.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString name = entry.section(QLatin1Char(':'), 0, 0);
        // Example: "a:b (>= 1:2.0), c:any" gives name "a" and depends "b (>= 1:2.0), c:any",
        // because section(':', 1) keeps everything after the first colon, later colons included.
        const QString depends = entry.section(QLatin1Char(':'), 1);
        const std::string output = "Package: " + name.toStdString() + "\nDepends: " + depends.toStdString() + "\n";
        // Every entry must be accepted, so a spec that names libc6 or repeats a package fails
        // here.
        QCOMPARE(sorter.addDebFileInfo(name.toStdString() + ".deb", "/x/" + name.toStdString() + ".deb", output),
                 DDebFilesSortByDepends::AddResult::Added);
    }
}

} // namespace

class TestDebSort : public QObject
{
    Q_OBJECT

private slots:
    void split_data();
    void split();
    void trim_data();
    void trim();
    void decode_data();
    void decode();
    void registration_data();
    void registration();
    void ordering_data();
    void ordering();
    void longChainInReverseOrder_data();
    void longChainInReverseOrder();
    void sortTwiceGivesTheSameOrder();
};

void TestDebSort::split_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<char>("delimiter");
    QTest::addColumn<QStringList>("pieces");

    QTest::newRow("plain") << "a,b,c" << ',' << QStringList{"a", "b", "c"};
    QTest::newRow("trimmed") << " a , b " << ',' << QStringList{"a", "b"};
    // Empty pieces before, between and after delimiters are dropped, while a blank piece that is
    // empty only after trimming is kept.
    QTest::newRow("leading, trailing, repeated delimiters") << ",,a,,b," << ',' << QStringList{"a", "b"};
    QTest::newRow("blank piece stays, empty") << "a, ,b" << ',' << QStringList{"a", "", "b"};
    QTest::newRow("empty input") << "" << ',' << QStringList{};
    QTest::newRow("only delimiters") << ",,," << ',' << QStringList{};
    QTest::newRow("no delimiter") << "  one  " << ',' << QStringList{"one"};
    // Trimming removes only spaces, so the tabs around "a" survive.
    QTest::newRow("tab is not trimmed") << "\ta\t|b" << '|' << QStringList{"\ta\t", "b"};
    QTest::newRow("lines") << "Package: x\n\nDepends: y\n" << '\n' << QStringList{"Package: x", "Depends: y"};
}

void TestDebSort::split()
{
    QFETCH(QString, input);
    QFETCH(char, delimiter);
    QFETCH(QStringList, pieces);
    const std::string original = input.toStdString();
    const std::vector<std::string> result = dantidepends::stringSplit(original, delimiter);
    QStringList got;
    for (const std::string& piece : result) {
        got.append(QString::fromStdString(piece));
    }
    QCOMPARE(got, pieces);
    // The split must leave its source string unchanged.
    QCOMPARE(QString::fromStdString(original), input);
}

void TestDebSort::trim_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("trimmed");

    QTest::newRow("both sides") << "  a b  " << "a b";
    QTest::newRow("nothing to do") << "ab" << "ab";
    QTest::newRow("only spaces") << "   " << "";
    QTest::newRow("empty") << "" << "";
    // Only the space character counts as blank: the outer spaces go, and the tab and the newline
    // stay.
    QTest::newRow("tabs and line ends stay") << " \ta\n " << "\ta\n";
}

void TestDebSort::trim()
{
    QFETCH(QString, input);
    QFETCH(QString, trimmed);
    std::string value = input.toStdString();
    std::string& returned = dantidepends::stringTrim(value);
    // stringTrim works in place and hands back the same object, so both addresses match.
    QCOMPARE(&returned, &value);
    QCOMPARE(QString::fromStdString(value), trimmed);
}

void TestDebSort::decode_data()
{
    QTest::addColumn<QString>("depends");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QStringList>("onlyNames");

    QTest::newRow("empty") << "" << QStringList{} << QStringList{};
    QTest::newRow("versions") << "liba (>= 1.2), libb (<< 3)" << QStringList{"liba (>= 1.2)", "libb (<< 3)"}
                              << QStringList{"liba", "libb"};
    // The colon inside an epoch such as 1:2.3-4 lies within the parentheses and does not split the
    // name.
    QTest::newRow("epoch first, then list names")
        << "libx (>= 1:2.3-4), a, b" << QStringList{"libx (>= 1:2.3-4)", "a", "b"} << QStringList{"libx", "a", "b"};
    QTest::newRow("architecture qualifier") << "python3:any (>= 3.9), c:amd64" << QStringList{"python3:any (>= 3.9)", "c:amd64"}
                                            << QStringList{"python3", "c"};
    // Alternatives stay one entry in itemsOfDepends, but each alternative becomes its own name.
    QTest::newRow("alternatives") << "a | b (>= 2) | c:any" << QStringList{"a | b (>= 2) | c:any"}
                                  << QStringList{"a", "b", "c"};
    // Trace: the commas give " ", "  a  ", "", " | ", "b  "; the empty piece is dropped and the
    // rest trim to "", "a", "|", "b"; the name list then drops the blank and the lone bar, leaving
    // a and b.
    QTest::newRow("blanks and empty entries") << " ,  a  ,, | ,b  " << QStringList{"", "a", "|", "b"}
                                              << QStringList{"a", "b"};
    QTest::newRow("no space before version") << "a(>=1)" << QStringList{"a(>=1)"} << QStringList{"a"};
}

void TestDebSort::decode()
{
    QFETCH(QString, depends);
    QFETCH(QStringList, entries);
    QFETCH(QStringList, onlyNames);
    TDebDependLine line;
    line.pkgName = "p";
    line.depends = depends.toStdString();
    line.decodeDepends();
    QCOMPARE(names(line.itemsOfDepends), entries);
    QCOMPARE(names(line.itemsOnlyName), onlyNames);
    for (const auto& item : line.itemsOnlyName) {
        QCOMPARE(item->ownerLine, &line);
    }
    // A second decode must rebuild the lists, not append to them.
    line.decodeDepends();
    QCOMPARE(names(line.itemsOnlyName), onlyNames);
}

void TestDebSort::registration_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("output");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("depends");

    using R = DDebFilesSortByDepends::AddResult;
    QTest::newRow("two lines") << "a.deb" << "Package: a\nDepends: b, c\n" << int(R::Added) << "b, c";
    // Only the position of a line counts: the value after the first colon of the first non-empty
    // line is the name, and that of the second line is the Depends text, both trimmed.
    QTest::newRow("field names are not read") << "a.deb" << "Foo:a\nBar:  b  " << int(R::Added) << "b";
    QTest::newRow("empty lines dropped") << "a.deb" << "\n\nPackage: a\n\nDepends: b\n" << int(R::Added) << "b";
    // A missing or colon-less second line still registers the package, with empty Depends.
    QTest::newRow("no second line") << "a.deb" << "Package: a\n" << int(R::Added) << "";
    QTest::newRow("second line without colon") << "a.deb" << "Package: a\nnothing\n" << int(R::Added) << "";
    QTest::newRow("value after the first colon") << "a.deb" << "Package: a\nDepends: x:any, y\n" << int(R::Added)
                                                 << "x:any, y";
    // A name that is missing or blank after trimming is refused.
    QTest::newRow("no colon") << "a.deb" << "Package a\nDepends: b\n" << int(R::NoPackageName) << "";
    QTest::newRow("empty name") << "a.deb" << "Package:   \nDepends: b\n" << int(R::NoPackageName) << "";
    QTest::newRow("only line ends") << "a.deb" << "\n\n" << int(R::NoPackageName) << "";
    // An empty output or an empty file name is refused before any parsing.
    QTest::newRow("empty output") << "a.deb" << "" << int(R::EmptyInput) << "";
    QTest::newRow("empty file name") << "" << "Package: a\n" << int(R::EmptyInput) << "";
    QTest::newRow("libc6") << "libc6.deb" << "Package: libc6\nDepends: libgcc-s1\n" << int(R::IsLibc6) << "";
    // A second file for a package already registered is refused.
    QTest::newRow("second file of kept package") << "kept-2.deb" << "Package: kept\n" << int(R::DuplicatePackage)
                                                 << "";
}

void TestDebSort::registration()
{
    QFETCH(QString, fileName);
    QFETCH(QString, output);
    QFETCH(int, result);
    QFETCH(QString, depends);

    DDebFilesSortByDepends sorter;
    // Each row starts with "kept" registered, so the duplicate row has a package to clash with and
    // the final count has a known base.
    QCOMPARE(sorter.addDebFileInfo("kept.deb", "/x/kept.deb", "Package: kept\nDepends: z\n"),
             DDebFilesSortByDepends::AddResult::Added);
    const std::string path = fileName.isEmpty() ? "/x/none" : "/x/" + fileName.toStdString();
    QCOMPARE(int(sorter.addDebFileInfo(fileName.toStdString(), path, output.toStdString())), result);
    if (result == int(DDebFilesSortByDepends::AddResult::Added)) {
        const TDebPkgInfo* package = sorter.findPackage("a");
        QVERIFY(package != nullptr);
        QCOMPARE(QString::fromStdString(package->pkgFileName), fileName);
        QCOMPARE(package->pkgFilePath, path);
        QCOMPARE(QString::fromStdString(package->dependLine->depends), depends);
        QCOMPARE(package->dependLine->pkgName, std::string("a"));
    }
    // The first file of a package stays.
    QCOMPARE(sorter.findPackage("kept")->pkgFileName, std::string("kept.deb"));
    sorter.toposort();
    // Refused files never reach the result: one package remains, or two when "a" was added.
    const int expectedCount = result == int(DDebFilesSortByDepends::AddResult::Added) ? 2 : 1;
    QCOMPARE(int(sorter.getResultDebInfos().size()), expectedCount);
}

void TestDebSort::ordering_data()
{
    QTest::addColumn<QString>("packages");
    QTest::addColumn<QStringList>("expected");

    // Trace: c and x need nothing and leave first, in name order; then b, once c is out; then a.
    QTest::newRow("chain and a loner") << "a:b;b:c;c:;x:" << QStringList{"c", "x", "b", "a"};
    // x is free; a and b need each other and leave together, smaller name first; c follows a.
    QTest::newRow("two-cycle with a dependant") << "a:b;b:a;c:a;x:" << QStringList{"x", "a", "b", "c"};
    QTest::newRow("cycle with a chain of dependants")
        << "s:t;t:r;r:p;p:q;q:p" << QStringList{"p", "q", "r", "t", "s"};
    QTest::newRow("self-dependency") << "a:a;b:a" << QStringList{"a", "b"};
    QTest::newRow("self-dependency and a plain dependency") << "a:a, z;z:" << QStringList{"z", "a"};
    // a is the smallest name but waits on c outside its cycle: the cycle c-d goes first.
    QTest::newRow("cycle waiting on another cycle")
        << "a:b, c;b:a;c:d;d:c" << QStringList{"c", "d", "a", "b"};
    // Inside one cycle, a member that needs something outside never leads.
    QTest::newRow("cycle member with an outside dependency")
        << "a:b, z;b:a;z:y;y:z" << QStringList{"y", "z", "a", "b"};
    // After w, a leads the cycle as the smallest name; c, which needs a, comes next, and b, which
    // needs c, comes last, so order inside a cycle follows its links and not the names.
    QTest::newRow("three-cycle, member waiting outside")
        << "a:b, w;b:c;c:a;w:" << QStringList{"w", "a", "c", "b"};
    QTest::newRow("alternatives all count") << "a:b | c;b:;c:" << QStringList{"b", "c", "a"};
    // libc6 and zz are not registered, so only b holds a back.
    QTest::newRow("names outside the list are ignored") << "a:libc6, zz, b;b:" << QStringList{"b", "a"};
    QTest::newRow("versions and qualifiers") << "a:b (>= 1:2.0), c:any;b:;c:" << QStringList{"b", "c", "a"};
    // Naming b twice still lets a leave right after b.
    QTest::newRow("a name twice links once") << "a:b, b (>= 1);b:" << QStringList{"b", "a"};
    QTest::newRow("empty") << "" << QStringList{};
}

void TestDebSort::ordering()
{
    QFETCH(QString, packages);
    QFETCH(QStringList, expected);
    DDebFilesSortByDepends sorter;
    registerAll(sorter, packages);
    sorter.toposort();
    QCOMPARE(order(sorter), expected);
}

void TestDebSort::longChainInReverseOrder_data()
{
    QTest::addColumn<bool>("withCycles");
    QTest::newRow("plain chain") << false;
    QTest::newRow("chain of two-cycles") << true;
}

// p0499 depends on p0498 ... on p0000, registered from the top; with cycles each
// pN also has a partner qN that it depends on and that depends on it.
void TestDebSort::longChainInReverseOrder()
{
    QFETCH(bool, withCycles);
    const int count = 500;
    DDebFilesSortByDepends sorter;
    // Example: name('p', 7) gives "p0007"; four-digit padding makes name order match number order.
    const auto name = [](char prefix, int i) { return QStringLiteral("%1%2").arg(prefix).arg(i, 4, 10, QLatin1Char('0')); };
    QString spec;
    // Registration runs from p0499 down, the reverse of the expected result; with cycles each qN
    // is registered just before its pN.
    for (int i = count - 1; i >= 0; --i) {
        QStringList depends;
        if (i > 0) {
            depends.append(name('p', i - 1));
        }
        if (withCycles) {
            depends.append(name('q', i));
            spec += name('q', i) + ":" + name('p', i) + ";";
        }
        spec += name('p', i) + ":" + depends.join(", ") + ";";
    }
    registerAll(sorter, spec);
    sorter.toposort();
    QStringList expected;
    for (int i = 0; i < count; ++i) {
        expected.append(name('p', i));
        if (withCycles) {
            expected.append(name('q', i));
        }
    }
    QCOMPARE(order(sorter), expected);
}

void TestDebSort::sortTwiceGivesTheSameOrder()
{
    DDebFilesSortByDepends sorter;
    registerAll(sorter, "a:b;b:a;c:a;x:");
    sorter.toposort();
    const QStringList first = order(sorter);
    // A second sort must give the same list, neither disturbed nor doubled.
    sorter.toposort();
    QCOMPARE(order(sorter), first);
    // clear drops both the result list and the registered packages.
    sorter.clear();
    QVERIFY(sorter.getResultDebInfos().empty());
    QVERIFY(sorter.findPackage("a") == nullptr);
}

QTEST_APPLESS_MAIN(TestDebSort)
#include "TestDebSort.moc"
