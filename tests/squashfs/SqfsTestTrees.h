#pragma once

// Source trees and peer-tool helpers shared by the squashfs builder tests.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace SqfsTestTrees {

// Every tree kind the image tests pack.
QStringList kinds();
// Creates tree kind inside the existing, empty folder root. False with a
// message in error when the kind needs something this machine cannot give.
bool make(const QString& kind, const QString& root, QString& error);

// Name of entry index in the "longnames" tree's folder "long".
QString longName(int index);

// Bytes that no compressor shrinks, the same for the same seed.
QByteArray randomBytes(int size, uint32_t seed);
// Cheap, compressible but not trivial bytes.
QByteArray textBytes(int size, uint32_t seed);
bool writeFile(const QString& path, const QByteArray& data);

// A build that reaches this file runs until it is stopped: a hole far larger
// than a build reads through in the time any test runs, taking no disk space.
bool writeEndlessFile(const QString& path);
// A tree whose build is still running whenever a test stops it: files of
// incompressible data ("big0.bin" to "big5.bin"), then an endless file.
bool makeUnendingTree(const QString& root);

struct ToolResult {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};
// Runs program with arguments (no shell), extra environment entries NAME=value.
ToolResult run(const QString& program, const QStringList& arguments, const QStringList& environment = {},
               int timeoutMs = 120000);
bool haveTool(const QString& program);

// Packs source with our adapter; result of sqfsConvertDirToSquashFile.
int pack(const QString& source, const QString& destination, const QByteArray& runtime = {});

} // namespace SqfsTestTrees
