#pragma once

// Reads the files of an image in an order known in advance (the order in
// which an extraction writes them), decoding their data and fragment blocks
// ahead of the caller on the reader's pool (SqfsBlockRing).
//
// The files are announced first, in order. When the caller reads them, the
// calling thread reads the next files' inodes and issues their blocks, in the
// order the caller will need them, into the ring; the caller takes each block
// in turn. A fragment block is decoded once and kept in the reader's
// fragment store (SqfsFragmentStore) until its last announced reader is
// done, as far as the store's bound allows. Sparse blocks are holes and never
// reach the ring. Duplicates are found by SqfsDuplicateFinder.
//
// Memory: the fragment blocks are bounded in bytes whatever the image
// claims, and so is the read-ahead (files and ring). The announcements are
// bounded per file, not in total: about 200 bytes per file (its reference,
// and for a file of whole blocks the finder's entry with its block list,
// until it is read) and a counter per fragment block.
//
// Every call that reads moves the feed on as far as the bounds allow, and
// the file the caller is at is always fed whole, so no file reaches the
// caller with its blocks undecided. The image's reader must outlive this
// object and stay open and unchanged meanwhile; it is used only on the
// calling thread.

#include "SqfsBlockList.h"
#include "SqfsDuplicateFinder.h"
#include "SqfsImageReader.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace sqfsfmt {

class SqfsBlockRing;
class SqfsFragmentStore;

class SqfsReadAhead {
public:
    explicit SqfsReadAhead(SqfsImageReader& reader);
    ~SqfsReadAhead();
    SqfsReadAhead(const SqfsReadAhead&) = delete;
    SqfsReadAhead& operator=(const SqfsReadAhead&) = delete;

    using Sharing = SqfsDuplicateFinder::Sharing;

    // Announces the next regular file to be read.
    void addFile(const SqfsInode& file);
    // How the next announced file, which file must be, comes; false when the
    // image cannot be read.
    bool next(const SqfsInode& file, Sharing& sharing);
    // Hands the next announced file's bytes to sink in order, as
    // SqfsImageReader::readFile does; file must be that file. A file meant to
    // be copied is decoded instead, when the caller cannot copy it.
    bool readFile(const SqfsInode& file, const SqfsImageReader::DataSink& sink);
    // Ends the next announced file, a copy, which the caller has made.
    void copied();
    const std::string& errorMessage() const { return m_error; }

private:
    // A file the feed has started on and the caller has not read yet.
    struct FedFile {
        uint64_t ref = 0;
        bool fragmentJob = false; // its fragment block is the next block of the ring, not one kept
        Sharing sharing;
    };

    bool fail(const std::string& message);
    // Starts on the caller's file when nothing is fed yet, moves the feed
    // on, and checks that file is the next one.
    bool moveOn(const SqfsInode& file);
    // Issues blocks of the announced files while the bounds allow.
    void feed();
    bool feedOne();
    // Feeds the file the caller is at to its end, which the bounds always allow.
    bool feedFront();
    // Starts on the next announced file; known is its inode when the caller has it.
    bool startFile(const SqfsInode* known);
    bool decideFragment();
    bool take(std::vector<uint8_t>& data);

    SqfsImageReader& m_reader;
    std::shared_ptr<SqfsBlockRing> m_ring;
    SqfsFragmentStore& m_fragments;
    uint64_t m_blockSize;
    std::string m_error;
    SqfsDuplicateFinder m_duplicates;

    // Announced files and where the feed stands.
    std::vector<uint64_t> m_files;
    std::vector<bool> m_longLists; // per announced file: started only when the caller is at it
    size_t m_nextFile = 0;
    bool m_feeding = false;     // in the middle of m_current, the last fed file
    SqfsInode m_current;
    SqfsBlockList m_blocks;     // m_current's blocks still to issue
    bool m_fragmentDecided = false;
    std::string m_feedError;
    std::deque<FedFile> m_fed;
};

} // namespace sqfsfmt
