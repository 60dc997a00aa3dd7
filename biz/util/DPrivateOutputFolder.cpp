/*
 * Keeps the output folder and the private folder made in it as one pair: make() starts from
 * nothing, every other method works through the inside folder, and discard() empties and removes
 * it and resets all four members, as the destructor does.
 */
#include "biz/util/DPrivateOutputFolder.h"

DPrivateOutputFolder::~DPrivateOutputFolder()
{
    discard();
}

bool DPrivateOutputFolder::make(const QString& outputFolder)
{
    discard();
    output = DHeldFolder::openFollowingLinks(outputFolder);
    if (output.makePrivateFolderUnderNewName(QStringLiteral(".corvane-out-"), strName, identity))
        inside = output.openFolder(strName);
    // inside stays closed whether making or opening failed, and discard() still removes a folder
    // that was made but not opened, because strName is set.
    if (inside.isOpen())
        return true;
    discard();
    return false;
}

bool DPrivateOutputFolder::isMade() const
{
    return inside.isOpen();
}

QString DPrivateOutputFolder::filePath(const QString& name) const
{
    return inside.filePath(name);
}

bool DPrivateOutputFolder::holds(const QString& name) const
{
    return inside.hasEntry(name);
}

bool DPrivateOutputFolder::placeInOutput(const QString& name) const
{
    return inside.moveEntryTo(name, output, name);
}

bool DPrivateOutputFolder::discard()
{
    bool ok = true;
    if (inside.isOpen())
        ok = inside.emptyItself();
    if (!strName.isEmpty())
        ok = output.removeMadeFolder(strName, identity) && ok;
    inside = DHeldFolder();
    output = DHeldFolder();
    strName.clear();
    identity = {};
    return ok;
}
