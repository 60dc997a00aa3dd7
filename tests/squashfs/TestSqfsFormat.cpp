// The on-disk structures one by one, below the whole image: each encodes to
// its SquashFS 4.0 size, decodes back to the same bytes, and refuses every
// truncated input; the metadata stream reads back what was written across
// its 8 KiB block edges.

#include "lib/squashfs/SqfsFormat.h"
#include "lib/squashfs/SqfsImageSource.h"
#include "lib/squashfs/SqfsMetadataReader.h"
#include "lib/squashfs/SqfsMetadataWriter.h"
#include "lib/squashfs/SqfsXzBlockDecoder.h"
#include "lib/squashfs/SqfsXzCompressor.h"

#include <QtTest>

#include <functional>
#include <random>

using namespace sqfsfmt;

namespace {

using Bytes = std::vector<uint8_t>;

// One row of the structure tests. name tags the row, size is the expected encoded length, encode
// yields the bytes, and decodeAgain yields the re-encoded result.
struct StructureCase {
    const char* name;
    size_t size; // the structure's size on disk
    std::function<Bytes()> encode;
    // Decodes and encodes again; empty when the decode failed.
    std::function<Bytes(SqfsByteView&)> decodeAgain;
};

template <typename T>
std::function<Bytes()> encoder(T value)
{
    // The lambda captures its own copy of value, so every call encodes the same bytes.
    return [value] {
        Bytes out;
        value.encode(out);
        return out;
    };
}

template <typename T, typename Decode>
std::function<Bytes(SqfsByteView&)> redecoder(T templ, Decode decode)
{
    // Each call starts from a fresh copy of templ, so one decode never sees fields left by
    // another; an empty result stands for a failed decode.
    return [templ, decode](SqfsByteView& in) {
        T value = templ;
        Bytes out;
        if (decode(value, in))
            value.encode(out);
        return out;
    };
}

template <typename T>
std::function<Bytes(SqfsByteView&)> plainRedecoder()
{
    return redecoder(T(), [](T& value, SqfsByteView& in) { return value.decode(in); });
}

template <typename T>
std::function<Bytes(SqfsByteView&)> extRedecoder(bool extended)
{
    // For inode kinds whose decode takes the extended flag, which picks the basic or the extended
    // layout.
    return redecoder(T(), [extended](T& value, SqfsByteView& in) { return value.decode(in, extended); });
}

std::function<Bytes(SqfsByteView&)> fileRedecoder(bool extended)
{
    return redecoder(FileInode(), [extended](FileInode& value, SqfsByteView& in) {
        // File inodes also need the block size, and the cases size their block lists by it. 2 *
        // block + 100 with fragment 4 lists two blocks, because the tail is in the fragment; 3 *
        // block with no fragment lists three.
        return value.decode(in, extended, kDefaultBlockSize);
    });
}

const std::vector<StructureCase>& structureCases()
{
    // Built once; roundTrip and truncatedInputFails address rows by their index into this same
    // list.
    static const std::vector<StructureCase> cases = [] {
        std::vector<StructureCase> list;

        Superblock superblock;
        // Fields get values whose bytes differ, so a byte stored in the wrong place changes the
        // re-encoded output.
        superblock.inodeCount = 0x01020304;
        superblock.modificationTime = 1700000000;
        superblock.fragmentEntryCount = 77;
        superblock.flags = 0x00C0;
        superblock.idCount = 3;
        superblock.rootInodeRef = makeRef(0x1234, 0x56);
        superblock.bytesUsed = 0x0000000123456789ull;
        superblock.idTableStart = 0x1111;
        superblock.inodeTableStart = 0x2222;
        superblock.directoryTableStart = 0x3333;
        superblock.fragmentTableStart = 0x4444;
        superblock.exportTableStart = 0x5555;
        list.push_back({"superblock", kSuperblockSize, encoder(superblock), plainRedecoder<Superblock>()});

        InodeHeader header;
        header.inodeType = InodeExtFile;
        header.permissions = 0755;
        header.uidIndex = 2;
        header.gidIndex = 1;
        header.modifiedTime = 0x89ABCDEF;
        header.inodeNumber = 4242;
        list.push_back({"inode header", 16, encoder(header), plainRedecoder<InodeHeader>()});

        DirInode dir;
        dir.blockIndex = 8200;
        dir.linkCount = 5;
        dir.fileSize = 300;
        dir.blockOffset = 8191;
        dir.parentInode = 9;
        list.push_back({"directory inode", 16, encoder(dir), plainRedecoder<DirInode>()});

        DirIndexEntry index;
        index.index = 8192;
        index.start = 12345;
        index.name = "middle-name";
        // 12 bytes plus the name: 23 for "middle-name".
        list.push_back({"directory index entry", 12 + index.name.size(), encoder(index),
                        plainRedecoder<DirIndexEntry>()});

        ExtDirInode extDir;
        extDir.linkCount = 300;
        extDir.fileSize = 70000;
        extDir.blockIndex = 1;
        extDir.parentInode = 2;
        extDir.blockOffset = 17;
        DirIndexEntry second;
        second.index = 16384;
        second.start = 23456;
        second.name = "z";
        extDir.index = {index, second};
        extDir.indexCount = 2;
        // 24 bytes plus both index entries: 24 + 23 + 13 = 60.
        list.push_back({"extended directory inode", 24 + 12 + index.name.size() + 12 + second.name.size(),
                        encoder(extDir), plainRedecoder<ExtDirInode>()});

        FileInode file;
        file.blocksStart = 96;
        file.fileSize = 2 * kDefaultBlockSize + 100;
        file.fragmentIndex = 4;
        file.blockOffset = 5000;
        file.blockSizes = {0x1000, 0x01000000 | kDefaultBlockSize};
        // 16 bytes plus 4 per block size: 24.
        list.push_back({"file inode", 16 + 4 * 2, encoder(file), fileRedecoder(false)});

        FileInode extFile = file;
        extFile.extended = true;
        // 0x100000000 needs more than 32 bits. This case encodes to 40 + 4 * 3 = 52 bytes.
        extFile.blocksStart = 0x100000000ull;
        extFile.fileSize = 3 * kDefaultBlockSize;
        extFile.sparse = kDefaultBlockSize;
        extFile.linkCount = 2;
        extFile.fragmentIndex = kInvalidFragment;
        extFile.blockOffset = 0;
        extFile.blockSizes = {0x2000, 0, 0x3000};
        list.push_back({"extended file inode", 40 + 4 * 3, encoder(extFile), fileRedecoder(true)});

        SymlinkInode link;
        link.linkCount = 1;
        link.target = "../lib/libc.so.6";
        // 8 bytes plus the 16-byte target makes 24; the extended form adds 4, making 28.
        list.push_back({"symlink inode", 8 + link.target.size(), encoder(link), extRedecoder<SymlinkInode>(false)});
        SymlinkInode extLink = link;
        extLink.extended = true;
        extLink.xattrIndex = 7;
        list.push_back(
            {"extended symlink inode", 12 + link.target.size(), encoder(extLink), extRedecoder<SymlinkInode>(true)});

        DeviceInode device;
        device.linkCount = 1;
        // The same major and minor pair as the specials tree's block device.
        device.device = DeviceInode::encodeDevice(259, 70000);
        list.push_back({"device inode", 8, encoder(device), extRedecoder<DeviceInode>(false)});
        DeviceInode extDevice = device;
        extDevice.extended = true;
        extDevice.xattrIndex = 3;
        list.push_back({"extended device inode", 12, encoder(extDevice), extRedecoder<DeviceInode>(true)});

        IpcInode ipc;
        ipc.linkCount = 3;
        list.push_back({"fifo or socket inode", 4, encoder(ipc), extRedecoder<IpcInode>(false)});
        IpcInode extIpc = ipc;
        extIpc.extended = true;
        extIpc.xattrIndex = 1;
        list.push_back({"extended fifo or socket inode", 8, encoder(extIpc), extRedecoder<IpcInode>(true)});

        DirHeader dirHeader;
        dirHeader.count = 255;
        dirHeader.start = 0x10000;
        dirHeader.inodeNumber = 1000;
        list.push_back({"directory header", 12, encoder(dirHeader), plainRedecoder<DirHeader>()});

        DirEntry entry;
        entry.offset = 8000;
        // A negative inode offset must come back unchanged through decode.
        entry.inodeOffset = -5;
        entry.type = InodeFile;
        entry.name = "a file name";
        list.push_back({"directory entry", 8 + entry.name.size(), encoder(entry), plainRedecoder<DirEntry>()});

        FragmentEntry fragment;
        fragment.start = 0x0102030405060708ull;
        // A size of 4096 with the kDataUncompressed flag set must survive the round trip.
        fragment.size = kDataUncompressed | 4096;
        list.push_back({"fragment entry", kFragmentEntrySize, encoder(fragment), plainRedecoder<FragmentEntry>()});
        return list;
    }();
    return cases;
}

Bytes patternBytes(size_t size, uint32_t seed)
{
    // Half random (stored raw), half repetitive (compressed), so both block
    // kinds occur.
    Bytes bytes(size);
    std::mt19937 generator(seed);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = (i / 5000) % 2 == 0 ? uint8_t(generator()) : uint8_t(i % 7);
    return bytes;
}

} // namespace

class TestSqfsFormat : public QObject {
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void truncatedInputFails_data();
    void truncatedInputFails();
    void littleEndianLayout();
    void metadataRoundTripAcrossBlockEdge_data();
    void metadataRoundTripAcrossBlockEdge();
    void metadataReadPastTableEndFails();
};

void TestSqfsFormat::roundTrip_data()
{
    QTest::addColumn<int>("index");
    for (size_t i = 0; i < structureCases().size(); ++i)
        QTest::newRow(structureCases()[i].name) << int(i);
}

void TestSqfsFormat::roundTrip()
{
    QFETCH(int, index);
    const StructureCase& c = structureCases()[size_t(index)];
    const Bytes encoded = c.encode();
    QCOMPARE(encoded.size(), c.size);
    // Trailing bytes belong to the next structure and are left unread.
    Bytes withTail = encoded;
    // One extra 0xEE byte follows the structure. Decode must stop before it, which the position
    // check below confirms.
    withTail.push_back(0xEE);
    SqfsByteView in(withTail.data(), withTail.size());
    const Bytes again = c.decodeAgain(in);
    QVERIFY(in.ok());
    QCOMPARE(in.position(), encoded.size());
    QVERIFY(again == encoded);
}

void TestSqfsFormat::truncatedInputFails_data()
{
    roundTrip_data();
}

void TestSqfsFormat::truncatedInputFails()
{
    QFETCH(int, index);
    const StructureCase& c = structureCases()[size_t(index)];
    const Bytes encoded = c.encode();
    // Every prefix from 0 to size - 1 bytes must fail to decode: for example, 24 prefixes for the
    // 24-byte file inode.
    for (size_t length = 0; length < encoded.size(); ++length) {
        SqfsByteView in(encoded.data(), length);
        QVERIFY2(c.decodeAgain(in).empty(), qPrintable(QStringLiteral("%1 of %2 bytes").arg(length).arg(encoded.size())));
    }
}

void TestSqfsFormat::littleEndianLayout()
{
    FragmentEntry fragment;
    fragment.start = 0x0102030405060708ull;
    fragment.size = 0x11223344;
    Bytes out;
    fragment.encode(out);
    // Little-endian: start's bytes in reverse, then size's bytes, then four zero bytes, with the
    // rest of the 16-byte entry left at its default.
    const Bytes expected = {8, 7, 6, 5, 4, 3, 2, 1, 0x44, 0x33, 0x22, 0x11, 0, 0, 0, 0};
    QVERIFY(out == expected);

    Superblock superblock;
    out.clear();
    superblock.encode(out);
    // A default superblock starts with the magic "hsqs" and is valid.
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(out.data()), 4), QByteArray("hsqs"));
    QVERIFY(superblock.isValid());
    superblock.blockLog = 16;
    // Changing blockLog alone to 16 must make isValid() fail.
    QVERIFY(!superblock.isValid());
}

void TestSqfsFormat::metadataRoundTripAcrossBlockEdge_data()
{
    QTest::addColumn<int>("recordSize");
    QTest::addColumn<int>("total");
    // Records that straddle the 8 KiB edges, one that ends exactly on the
    // first edge, and one record larger than a block.
    QTest::newRow("37-byte records") << 37 << 3 * 8192 + 500;
    // 16 records of 1024 bytes; every eighth record ends exactly on an 8192-byte edge.
    QTest::newRow("edge-aligned records") << 1024 << 2 * 8192;
    // 20000 bytes = 2 * 8192 + 3616, so the single record spreads over three blocks.
    QTest::newRow("one record over two blocks") << 20000 << 20000;
}

void TestSqfsFormat::metadataRoundTripAcrossBlockEdge()
{
    QFETCH(int, recordSize);
    QFETCH(int, total);
    const Bytes payload = patternBytes(size_t(total), uint32_t(recordSize));
    SqfsXzCompressor compressor(kDefaultBlockSize);
    SqfsMetadataWriter writer(compressor);
    std::vector<uint64_t> refs;
    for (int at = 0; at < total; at += recordSize) {
        // The reference taken before each append is where that record starts.
        refs.push_back(writer.reference());
        // The last record may be shorter than recordSize.
        const int length = std::min(recordSize, total - at);
        QVERIFY(writer.append(payload.data() + at, size_t(length)));
    }
    QCOMPARE(writer.payloadPosition(), uint64_t(total));
    // A total that is a multiple of 8192 fills its last block exactly, so the next reference
    // points at offset 0 of a new block.
    if (total % 8192 == 0)
        QCOMPARE(refOffset(writer.reference()), uint16_t(0));
    QVERIFY(writer.finish());
    const Bytes& stream = writer.bytes();

    SqfsImageSource source;
    source.openMemory(stream.data(), stream.size());
    SqfsXzBlockDecoder decoder;
    SqfsMetadataReader reader(source, decoder);
    reader.setBounds(0, stream.size());

    // Each record at its own reference.
    for (size_t i = 0; i < refs.size(); ++i) {
        uint64_t block = refBlock(refs[i]);
        uint32_t offset = refOffset(refs[i]);
        const size_t at = i * size_t(recordSize);
        const size_t length = std::min(size_t(recordSize), size_t(total) - at);
        Bytes out;
        // read() advances block and offset past what it read, and the checks below compare them
        // with the next record's reference.
        QVERIFY(reader.read(block, offset, length, out));
        QVERIFY2(out == Bytes(payload.begin() + long(at), payload.begin() + long(at + length)),
                 qPrintable(QStringLiteral("record %1").arg(i)));
        // The position moved past the record: the next record starts there.
        if (i + 1 < refs.size()) {
            QCOMPARE(block, refBlock(refs[i + 1]));
            QCOMPARE(offset, uint32_t(refOffset(refs[i + 1])));
        }
    }
    // The whole stream in one read.
    uint64_t block = 0;
    uint32_t offset = 0;
    Bytes all;
    // Reading from block 0, offset 0 must return the whole payload across every block edge.
    QVERIFY(reader.read(block, offset, size_t(total), all));
    QVERIFY(all == payload);
}

void TestSqfsFormat::metadataReadPastTableEndFails()
{
    // 8202 bytes: one full 8192-byte block and 10 more bytes in a second block.
    const Bytes payload = patternBytes(8192 + 10, 5);
    SqfsXzCompressor compressor(kDefaultBlockSize);
    SqfsMetadataWriter writer(compressor);
    QVERIFY(writer.append(payload));
    QVERIFY(writer.finish());
    const Bytes& stream = writer.bytes();
    SqfsImageSource source;
    source.openMemory(stream.data(), stream.size());
    SqfsXzBlockDecoder decoder;
    SqfsMetadataReader reader(source, decoder);
    reader.setBounds(0, stream.size());
    uint64_t block = 0;
    uint32_t offset = 0;
    Bytes out;
    // Asking for one byte more than was written must fail.
    QVERIFY(!reader.read(block, offset, payload.size() + 1, out));

    // A table cut inside its last block cannot be read to its end.
    SqfsMetadataReader cut(source, decoder);
    cut.setBounds(0, stream.size() - 1);
    block = 0;
    offset = 0;
    out.clear();
    QVERIFY(!cut.read(block, offset, payload.size(), out));
}

QTEST_APPLESS_MAIN(TestSqfsFormat)
#include "TestSqfsFormat.moc"
