// Fragment packing and the duplicate candidates of the writer, without a
// whole build around them.

#include "lib/squashfs/SqfsDuplicateIndex.h"
#include "lib/squashfs/SqfsFragmentPacker.h"
#include "lib/squashfs/SqfsFragmentTable.h"

#include <QtTest>

#include <vector>

// Unit tests that drive the fragment packer and the duplicate index directly. In the packer tests,
// tails go one after another into an open block of the given size until the next tail would
// overflow it. takeOpen hands that block out once, and the next add opens a new fragment. The
// fragment table they share counts the blocks opened. In the index tests, tail candidates are
// looked up by size and checksum together, a file size counts as shared from its second sighting,
// and the checksum depends on both the block order and the length.
class TestSqfsWriterParts : public QObject {
    Q_OBJECT

private slots:
    void packerFillsBlockThenOpensNext();
    void packerHandsOutOpenBlockOnce();
    void duplicateCandidatesNeedSizeAndChecksum();
    void checksumChainsBlocksInOrder();
};

void TestSqfsWriterParts::packerFillsBlockThenOpensNext()
{
    SqfsFragmentTable table;
    SqfsFragmentPacker packer(table, 100);
    const std::vector<uint8_t> tail(40, 7);
    // An empty packer with a block size of 100 takes a full 100-byte tail without closing.
    QVERIFY(!packer.mustCloseFor(100));
    const SqfsFragmentPacker::Place first = packer.add(tail.data(), tail.size());
    const SqfsFragmentPacker::Place second = packer.add(tail.data(), tail.size());
    QCOMPARE(first.fragment, 0u);
    QCOMPARE(first.offset, 0u);
    QCOMPARE(second.fragment, 0u);
    // Both 40-byte tails land in fragment 0, and the second starts at byte 40, where the first
    // ends.
    QCOMPARE(second.offset, 40u);
    // 20 bytes still fit exactly; 21 do not.
    QVERIFY(!packer.mustCloseFor(20));
    QVERIFY(packer.mustCloseFor(21));
    // openBytes reads from the block still open, so the first tail's bytes are visible before any
    // take.
    QCOMPARE(packer.openBytes(0, 40)[0], uint8_t(7));

    // The index starts at 99 so the check below shows that takeOpen really wrote it.
    uint32_t index = 99;
    std::vector<uint8_t> block;
    QVERIFY(packer.takeOpen(index, block));
    QCOMPARE(index, 0u);
    // The block handed out holds only the 80 bytes used, not its 100-byte capacity.
    QCOMPARE(block.size(), size_t(80));
    // Once taken, no block is open, so openBytes returns null.
    QVERIFY(packer.openBytes(0, 0) == nullptr);
    const SqfsFragmentPacker::Place third = packer.add(tail.data(), tail.size());
    QCOMPARE(third.fragment, 1u);
    QCOMPARE(third.offset, 0u);
    // There are two table entries: the block taken above and the one the third tail opened.
    QCOMPARE(table.count(), 2u);
}

void TestSqfsWriterParts::packerHandsOutOpenBlockOnce()
{
    SqfsFragmentTable table;
    SqfsFragmentPacker packer(table, 100);
    uint32_t index = 0;
    std::vector<uint8_t> block;
    // Nothing has been added yet, so there is no open block to take.
    QVERIFY(!packer.takeOpen(index, block));
    const uint8_t byte = 1;
    packer.add(&byte, 1);
    QVERIFY(packer.takeOpen(index, block));
    // A block is handed out once; a second take without a new add fails and adds no table entry.
    QVERIFY(!packer.takeOpen(index, block));
    QCOMPARE(table.count(), 1u);
}

void TestSqfsWriterParts::duplicateCandidatesNeedSizeAndChecksum()
{
    SqfsDuplicateIndex index;
    const std::vector<uint8_t> data(500, 3);
    const uint64_t sum = SqfsDuplicateIndex::checksum(data.data(), data.size());
    // An empty index has no candidates.
    QVERIFY(index.tails(data.size(), sum) == nullptr);
    // This records the tail at fragment 2, offset 64, under its size and checksum.
    index.addTail(data.size(), sum, {2, 64});
    const std::vector<SqfsDuplicateIndex::Tail>* found = index.tails(data.size(), sum);
    QVERIFY(found != nullptr);
    QCOMPARE(found->size(), size_t(1));
    QCOMPARE(found->front().fragment, 2u);
    QCOMPARE(found->front().offset, 64u);
    // A change to either key, the size or the checksum, finds nothing.
    QVERIFY(index.tails(data.size() + 1, sum) == nullptr);
    QVERIFY(index.tails(data.size(), sum + 1) == nullptr);

    index.countFileSize(1 << 20);
    // One sighting of a size is not shared; the second one below makes it shared.
    QVERIFY(!index.isSizeShared(1 << 20));
    index.countFileSize(1 << 20);
    QVERIFY(index.isSizeShared(1 << 20));
    QVERIFY(!index.isSizeShared(12345));
    // files returns a list that can be changed in place, as the next call sees the pushed 4;
    // another checksum gets its own empty list.
    index.files(1 << 20, sum).push_back(4);
    QCOMPARE(index.files(1 << 20, sum), std::vector<uint32_t>{4});
    QVERIFY(index.files(1 << 20, sum + 1).empty());
}

void TestSqfsWriterParts::checksumChainsBlocksInOrder()
{
    std::vector<uint8_t> a(4096, 1);
    std::vector<uint8_t> b(4096, 2);
    // The third argument seeds the sum, chaining b after a; ba chains them the other way.
    const uint64_t ab = SqfsDuplicateIndex::checksum(b.data(), b.size(), SqfsDuplicateIndex::checksum(a.data(), a.size()));
    const uint64_t ba = SqfsDuplicateIndex::checksum(a.data(), a.size(), SqfsDuplicateIndex::checksum(b.data(), b.size()));
    QVERIFY(ab != ba);
    // A trailing zero byte changes the sum: the length is part of it.
    std::vector<uint8_t> longer = a;
    longer.push_back(0);
    QVERIFY(SqfsDuplicateIndex::checksum(a.data(), a.size()) != SqfsDuplicateIndex::checksum(longer.data(), longer.size()));
}

QTEST_APPLESS_MAIN(TestSqfsWriterParts)
#include "TestSqfsWriterParts.moc"
