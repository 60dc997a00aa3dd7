#pragma once

// The export table: the inode reference of every inode number, so that an
// NFS server can find an inode from its number alone.

#include <cstdint>
#include <vector>

class SqfsExportTable {
public:
    explicit SqfsExportTable(uint32_t inodeCount) : m_refs(inodeCount, 0) {}
    // Inode numbers start at 1.
    void set(uint32_t inodeNumber, uint64_t inodeRef) { m_refs.at(inodeNumber - 1) = inodeRef; }
    std::vector<uint8_t> entries() const;

private:
    std::vector<uint64_t> m_refs;
};
