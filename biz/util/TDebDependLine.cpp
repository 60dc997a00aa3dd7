/*
 * Splits a Depends value into its comma-separated entries, then splits each entry's '|'
 * alternatives down to bare package names. Items of both kinds point back at this line.
 */
#include "biz/util/TDebDependLine.h"

#include "biz/util/dantidepends.h"

void TDebDependLine::decodeDepends()
{
    itemsOfDepends.clear();
    itemsOnlyName.clear();
    for (const std::string& entry : dantidepends::stringSplit(depends, ',')) {
        auto item = std::make_shared<TDebDependItem>();
        item->dependName = entry;
        item->ownerLine = this;
        itemsOfDepends.push_back(item);

        for (std::string alternative : dantidepends::stringSplit(entry, '|')) {
            // The version goes first: an epoch's colon lies inside its parentheses.
            alternative = alternative.substr(0, alternative.find('('));
            alternative = alternative.substr(0, alternative.find(':'));
            dantidepends::stringTrim(alternative);
            if (alternative.empty()) {
                continue;
            }
            auto name = std::make_shared<TDebDependItem>();
            name->dependName = alternative;
            name->ownerLine = this;
            itemsOnlyName.push_back(name);
        }
    }
}
