/*
 * Collects package records from per-file output and orders them for installation. addDebFileInfo
 * fills pkgs, keyed by package name; toposort then calls linkPackages to rebuild each record's
 * upriver (needs) and downriver (needed by) maps, groups packages into strongly connected
 * components, and runs a Kahn-style queue that places packages with no unplaced needs first. When
 * the queue runs dry, a cycle member whose component has no outside needs left is released,
 * smallest name first. Results are borrowed pointers into pkgs.
 */
#include "biz/util/DDebFilesSortByDepends.h"

#include "biz/util/dantidepends.h"

#include <algorithm>
#include <deque>
#include <set>
#include <unordered_map>
#include <utility>

DDebFilesSortByDepends::~DDebFilesSortByDepends()
{
    clear();
}

void DDebFilesSortByDepends::clear()
{
    // Results hold only borrowed pointers into pkgs, so they are dropped together with the
    // records.
    resultDebInfos.clear();
    pkgs.clear();
}

// Returns the trimmed text after the first colon, e.g. "Package: foo " gives "foo"; hasColon tells
// a missing colon apart from an empty value.
static std::string valueAfterColon(const std::string& line, bool& hasColon)
{
    const std::string::size_type colon = line.find(':');
    hasColon = colon != std::string::npos;
    if (!hasColon) {
        return std::string();
    }
    std::string value = line.substr(colon + 1);
    return dantidepends::stringTrim(value);
}

DDebFilesSortByDepends::AddResult DDebFilesSortByDepends::addDebFileInfo(const std::string& fileName,
                                                                         const std::string& filePath,
                                                                         const std::string& output,
                                                                         std::string* packageName)
{
    if (fileName.empty() || filePath.empty() || output.empty()) {
        return AddResult::EmptyInput;
    }
    const std::vector<std::string> lines = dantidepends::stringSplit(output, '\n');
    if (lines.empty()) {
        return AddResult::NoPackageName;
    }
    bool hasColon = false;
    const std::string name = valueAfterColon(lines[0], hasColon);
    // Written before the checks below, so callers also learn the name of a libc6 or duplicate
    // entry.
    if (packageName != nullptr) {
        *packageName = name;
    }
    if (!hasColon || name.empty()) {
        return AddResult::NoPackageName;
    }
    if (name == "libc6") {
        return AddResult::IsLibc6;
    }
    std::string depends;
    // A missing second line, or one without a colon, leaves depends empty.
    if (lines.size() > 1) {
        depends = valueAfterColon(lines[1], hasColon);
    }
    // The first file registered under a name wins; later ones are reported and left out.
    if (pkgs.count(name) != 0) {
        return AddResult::DuplicatePackage;
    }

    auto record = std::make_unique<TDebPkgInfo>();
    record->pkgName = name;
    record->pkgFileName = fileName;
    record->pkgFilePath = filePath;
    record->dependLine = std::make_unique<TDebDependLine>();
    record->dependLine->pkgName = name;
    record->dependLine->depends = depends;
    record->dependLine->decodeDepends();
    pkgs.emplace(name, std::move(record));
    return AddResult::Added;
}

void DDebFilesSortByDepends::linkPackages()
{
    // Resets links and flags so toposort can run again after more packages are added.
    for (auto& entry : pkgs) {
        TDebPkgInfo& package = *entry.second;
        package.queued = false;
        package.upriver.clear();
        package.downriver.clear();
        package.erasedUpriver.clear();
    }
    for (auto& entry : pkgs) {
        TDebPkgInfo* package = entry.second.get();
        // Names not registered in the set are skipped, so outside dependencies never hold a
        // package back; the name-keyed maps collapse repeated names into one edge.
        for (const auto& item : package->dependLine->itemsOnlyName) {
            const auto found = pkgs.find(item->dependName);
            if (found == pkgs.end()) {
                continue;
            }
            TDebPkgInfo* dependency = found->second.get();
            dependency->downriver[package->pkgName] = package;
            package->upriver[dependency->pkgName] = dependency;
        }
    }
}

// Strongly connected components of the "waits for" graph, iterative (Tarjan),
// so a long chain cannot exhaust the stack. Returns one component id per node.
static std::vector<int> componentsOf(const std::vector<std::vector<int>>& waitsFor)
{
    const int count = int(waitsFor.size());
    std::vector<int> index(count, -1);
    std::vector<int> lowLink(count, 0);
    std::vector<int> component(count, -1);
    std::vector<bool> onStack(count, false);
    std::vector<int> stack;
    int nextIndex = 0;
    int nextComponent = 0;

    // Each frame keeps the next edge to try, standing in for a recursive call and its loop
    // position.
    struct Frame {
        int node;
        std::size_t edge;
    };
    std::vector<Frame> frames;
    for (int root = 0; root < count; ++root) {
        if (index[root] != -1) {
            continue;
        }
        frames.push_back({root, 0});
        // index is discovery order; lowLink is the smallest index reachable while staying on the
        // stack.
        index[root] = lowLink[root] = nextIndex++;
        stack.push_back(root);
        onStack[root] = true;
        while (!frames.empty()) {
            Frame& frame = frames.back();
            const int node = frame.node;
            if (frame.edge < waitsFor[node].size()) {
                const int next = waitsFor[node][frame.edge++];
                if (index[next] == -1) {
                    index[next] = lowLink[next] = nextIndex++;
                    stack.push_back(next);
                    onStack[next] = true;
                    frames.push_back({next, 0});
                } else if (onStack[next]) {
                    lowLink[node] = std::min(lowLink[node], index[next]);
                }
                continue;
            }
            // A node whose low link equals its own index roots a component: everything above it on
            // the stack is popped into it.
            if (lowLink[node] == index[node]) {
                int member = -1;
                do {
                    member = stack.back();
                    stack.pop_back();
                    onStack[member] = false;
                    component[member] = nextComponent;
                } while (member != node);
                ++nextComponent;
            }
            frames.pop_back();
            // Finishing a child passes its low link up, as a recursive return would.
            if (!frames.empty()) {
                const int parent = frames.back().node;
                lowLink[parent] = std::min(lowLink[parent], lowLink[node]);
            }
        }
    }
    return component;
}

void DDebFilesSortByDepends::toposort()
{
    linkPackages();
    resultDebInfos.clear();

    // Nodes in name order; the position doubles as the name order below.
    std::vector<TDebPkgInfo*> nodes;
    std::unordered_map<const TDebPkgInfo*, int> position;
    nodes.reserve(pkgs.size());
    for (auto& entry : pkgs) {
        position.emplace(entry.second.get(), int(nodes.size()));
        nodes.push_back(entry.second.get());
    }
    // An edge i -> j means package i depends on package j of the set.
    std::vector<std::vector<int>> waitsFor(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        for (const auto& up : nodes[i]->upriver) {
            waitsFor[i].push_back(position.at(up.second));
        }
    }
    const std::vector<int> component = componentsOf(waitsFor);

    // When nothing else is ready, a cycle that waits on nothing outside itself
    // goes first, led by its smallest name: no package then goes ahead of a
    // package it needs, directly or through its cycle, from outside the cycle.
    const int componentCount = component.empty() ? 0 : *std::max_element(component.begin(), component.end()) + 1;
    std::vector<int> waitingOutside(componentCount, 0);
    std::vector<std::vector<int>> members(componentCount);
    // waitingOutside counts edges, not distinct targets; e.g. a cycle {A,B} where both need C gets
    // 2, and placing C decrements once per dependant, dropping it to 0.
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        members[component[i]].push_back(int(i));
        for (int up : waitsFor[i]) {
            if (component[up] != component[i]) {
                ++waitingOutside[component[i]];
            }
        }
    }
    // Positions follow name order, so the set's first element is always the smallest name among
    // the candidates.
    std::set<int> cycleBreakers;
    for (int c = 0; c < componentCount; ++c) {
        if (waitingOutside[c] == 0) {
            cycleBreakers.insert(members[c].begin(), members[c].end());
        }
    }

    std::deque<TDebPkgInfo*> queue;
    // Packages with no needs inside the set start the queue, in name order.
    for (TDebPkgInfo* node : nodes) {
        if (node->upriver.empty()) {
            node->queued = true;
            queue.push_back(node);
        }
    }
    // Each pass drains the ready queue, then releases at most one cycle member.
    while (resultDebInfos.size() < nodes.size()) {
        while (!queue.empty()) {
            TDebPkgInfo* placed = queue.front();
            queue.pop_front();
            resultDebInfos.push_back(placed);
            const int placedComponent = component[position.at(placed)];
            for (auto& down : placed->downriver) {
                TDebPkgInfo* dependant = down.second;
                // The placed package leaves the dependant's open needs, which the ready test below
                // reads.
                dependant->eraseUpriver(placed->pkgName);
                const int dependantComponent = component[position.at(dependant)];
                // Only edges crossing components count; once a component's last outside need is
                // placed, its members not yet queued become candidates.
                if (dependantComponent != placedComponent && --waitingOutside[dependantComponent] == 0) {
                    for (int member : members[dependantComponent]) {
                        if (!nodes[member]->queued) {
                            cycleBreakers.insert(member);
                        }
                    }
                }
                // queued keeps a package from entering the queue twice, whether it became ready or
                // was released as a breaker.
                if (dependant->upriver.empty() && !dependant->queued) {
                    dependant->queued = true;
                    queue.push_back(dependant);
                }
            }
        }
        if (resultDebInfos.size() == nodes.size()) {
            break;
        }
        // Drops candidates that were queued meanwhile by the normal path.
        while (!cycleBreakers.empty() && nodes[*cycleBreakers.begin()]->queued) {
            cycleBreakers.erase(cycleBreakers.begin());
        }
        if (cycleBreakers.empty()) {
            // Cannot happen (the cycles' condensation is acyclic); keep every
            // package rather than lose one.
            for (TDebPkgInfo* node : nodes) {
                if (!node->queued) {
                    resultDebInfos.push_back(node);
                }
            }
            break;
        }
        // The breaker goes in with needs still open; placing it may let the rest of its cycle
        // become ready in turn.
        TDebPkgInfo* breaker = nodes[*cycleBreakers.begin()];
        cycleBreakers.erase(cycleBreakers.begin());
        breaker->queued = true;
        queue.push_back(breaker);
    }
}

// The pointers are owned by pkgs and stay valid until clear() or destruction; each toposort()
// rebuilds the list.
const std::vector<TDebPkgInfo*>& DDebFilesSortByDepends::getResultDebInfos() const
{
    return resultDebInfos;
}

const TDebPkgInfo* DDebFilesSortByDepends::findPackage(const std::string& name) const
{
    const auto found = pkgs.find(name);
    return found == pkgs.end() ? nullptr : found->second.get();
}
