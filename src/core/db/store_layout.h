#pragma once

// The layout of the translation store's file and the changes that bring a file written by an
// older version up to it. Opening a store does only what takes no time (the table, a missing
// column); the changes that read every row (a table rewrite, an index over a large table, the
// search index) are steps the store runs after it opened, so that a large history never holds up
// translation. Each step is one transaction, or a run of short ones that a later start resumes.

#include "core/result.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace tolvi::db {

class Connection;

// What a file still lacks after OpenLayout.
struct LayoutWork {
    // The table keeps one row per source and engine, from before the target language was kept:
    // its rule must widen to the target, which takes a rewrite of the table.
    bool widenUniqueness = false;
    // The row count and change counter the history's pages read instead of counting the rows, or
    // its triggers are an older version's (which miscount the rows a REPLACE removes).
    bool stats = false;
    // The index on the source text (the memory's exact look-up).
    bool sourceIndex = false;
    // The search index over both texts is missing or has rows still to take in.
    bool textIndex = false;
    // The search index holds every row, but its triggers are an older version's, which leave the
    // rows a REPLACE removes in it.
    bool textTriggers = false;

    bool Any() const { return widenUniqueness || stats || sourceIndex || textIndex || textTriggers; }
    // What a table made anew by the rewrite lacks.
    static LayoutWork AfterRewrite() { return {false, true, true, true, false}; }
};

// Creates the table when missing (a new store gets every index at once) and adds a missing
// target column; tells what is left. Quick on a store of any size.
Result<LayoutWork> OpenLayout(Connection& conn);

// Every step of `work` at once, each in its own transaction: for a store without rows, where each
// is quick.
Error CompleteLayout(Connection& conn, LayoutWork work);

// The rewrite of the table with the rule of one row per source, engine and target; ids and times
// are kept. One transaction.
Error WidenUniqueness(Connection& conn);

// Keeps a row that the table's narrow rule turned away (another target's translation of a source
// the engine has) for WidenUniqueness, which takes it in; true when kept, false when the row is
// there already. For the writes while the table still has the narrow rule: the rewrite cut short
// by a quit, or failed.
Result<bool> KeepTurnedAway(Connection& conn, std::string_view src, std::string_view transType,
                            std::string_view tgt, std::string_view createTime, std::string_view target);
// The row count (counted anew) and the change counter, kept by triggers from here on. One
// transaction.
Error CreateStats(Connection& conn);
Error CreateSourceIndex(Connection& conn);

// Creates the search index empty, with triggers that keep it in step with every later insert and
// with each change of a row it already holds. Changes nothing else when it is being filled already.
// Needs the row counter's triggers (CreateStats) in place.
Error StartTextIndex(Connection& conn);
// Today's triggers for a search index that holds every row. One transaction.
Error RenewTextTriggers(Connection& conn);
// Takes up to `rows` more rows into the search index, in one transaction; true once every row is
// in and the index is in its final form (its triggers follow every change from then on).
Result<bool> FillTextIndex(Connection& conn, int64_t rows);
// Merge work on the search index's segments, up to about `pages` pages written, in one
// transaction; true once nothing is left to merge. A freshly filled index leaves that work to the
// next inserts otherwise.
Result<bool> MergeTextIndex(Connection& conn, int64_t pages);

// The search index merges its segments inside the writes that happen to reach its next merge
// point, and such a merge rewrites up to megabytes of it: a write of a few rows that carries one
// fails on a disk with room for its rows alone, and its retry carries the same merge again. So
// the store writes its rows with the merging held, inside the write's transaction: the index
// takes them in as segments of their own, and MergeTextIndex does the merging after the commit.
// The settings are put back before the commit, so that the file keeps them for other programs.
struct IndexMerges {
    bool held = false; // false: the file has no search index
    int64_t automerge = 4;
    int64_t crisisMerge = 16;
};
// Holds the merging; returns the settings to put back.
Result<IndexMerges> HoldIndexMerges(Connection& conn);
// Writes out what the index took in with the merging held, then puts the settings back.
Error ReleaseIndexMerges(Connection& conn, const IndexMerges& before);

// True when more than a quarter of the file's pages are free (after a rewrite), so that a VACUUM
// gives the space back.
Result<bool> MuchFreeSpace(Connection& conn);

// The SQL text of the checks the stores' reads need.
inline constexpr const char* kReadStats = "SELECT rows, generation FROM translations_stats";

} // namespace tolvi::db
