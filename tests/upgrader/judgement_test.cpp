// The judgement of an entry file's layout, on hundreds of generated site-shaped
// sets: every file as release 1.52 left it, its conversion, release 2.0's edits
// of that, its revert, and each rewrite cut short. The conversion and the revert
// here are the record rules as documented, written out in the test.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sample/site_data.h"
#include "tests/upgrader/record_rules.h"
#include "upgrader/entry_layout.h"

namespace {

using upgrader::EntryLayout;
using upgrader::judgeEntryFile;
using upgrader::LayoutJudgement;

using namespace record_rules;

LayoutJudgement judge(const std::string& file, std::size_t k) {
    return judgeEntryFile(std::string_view(file).substr(0, std::min(file.size(), k * New)),
                          file.size(), static_cast<int>(k));
}

const char* nameOf(EntryLayout layout) {
    switch (layout) {
        case EntryLayout::Release152: return "release 1.52";
        case EntryLayout::Release20: return "release 2.0";
        case EntryLayout::PartlyConverted: return "partly converted";
        case EntryLayout::PartlyReverted: return "partly reverted";
        case EntryLayout::Unclear: return "unclear";
    }
    return "?";
}

// Release 2.0's edits of a converted file: what it may store since. An edited
// file may be refused (the first record of a file longer than its records, say,
// edited so that it reads as well either way), but is never converted again.
struct Edit {
    const char* name;
    void (*apply)(std::string& file, std::size_t k, unsigned seed);
};
void setField7(std::string& file, std::size_t r, const std::string& field7) {
    file.replace(r * New + Field7At, 8, field7);
}
const Edit Edits[] = {
    {"one field 7 of another shape",
     [](std::string& f, std::size_t k, unsigned s) { setField7(f, s % k, "1234-567"); }},
    {"one field 7 of eight digits",
     [](std::string& f, std::size_t k, unsigned s) { setField7(f, s % k, "99999999"); }},
    {"every third field 7 of another shape",
     [](std::string& f, std::size_t k, unsigned) {
         for (std::size_t r = 0; r < k; r += 3) setField7(f, r, "AB-123  ");
     }},
    {"every other record retyped",
     [](std::string& f, std::size_t k, unsigned s) {
         for (std::size_t r = 0; r < k; r += 2) {
             f.replace(r * New, 30,
                       std::string("RETYPED ") + std::to_string(s % 1000) +
                           std::string(30 - 8 - std::to_string(s % 1000).size(), ' '));
             setField7(f, r, "77777777");
         }
     }},
};

struct Figures {
    int files = 0;
    int wrong = 0;
    int undecided = 0;
    // Of the true layout where it is the likeliest; of a wrong whole layout
    // where that is.
    int smallestLead = upgrader::LeadUnrivalled;
    int largestWrongLead = -upgrader::LeadUnrivalled;
};

void expectDecided(Figures& figures, const std::string& file, std::size_t k, EntryLayout expected,
                   const std::string& what) {
    const LayoutJudgement judged = judge(file, k);
    ++figures.files;
    if (judged.layout == EntryLayout::Unclear) ++figures.undecided;
    if (judged.layout != expected && judged.layout != EntryLayout::Unclear) ++figures.wrong;
    EXPECT_EQ(judged.layout, expected)
        << what << " taken for " << nameOf(judged.layout) << " (lead " << judged.lead << ")";
    if (judged.likeliest == expected)
        figures.smallestLead = std::min(figures.smallestLead, judged.lead);
}

// Taken for `expected`, or refused, but never for `never`, nor for a whole
// layout other than `expected`.
void expectNever(Figures& figures, const std::string& file, std::size_t k, EntryLayout expected,
                 EntryLayout never, const std::string& what) {
    const LayoutJudgement judged = judge(file, k);
    ++figures.files;
    const auto wrong = [&](EntryLayout layout) {
        return layout == never || (layout != expected && (layout == EntryLayout::Release152 ||
                                                          layout == EntryLayout::Release20));
    };
    if (wrong(judged.layout)) ++figures.wrong;
    if (judged.layout != expected) ++figures.undecided;
    if (judged.likeliest == expected)
        figures.smallestLead = std::min(figures.smallestLead, judged.lead);
    if (wrong(judged.likeliest))
        figures.largestWrongLead = std::max(figures.largestWrongLead, judged.lead);
    EXPECT_FALSE(wrong(judged.layout))
        << what << " taken for " << nameOf(judged.layout) << " (lead " << judged.lead << ")";
}

TEST(Judgement, SiteShapedFilesAreKnownInEveryState) {
    Figures whole152, whole20, edited, partly;
    int sets = 0;
    for (unsigned seed = 1; seed <= 150; ++seed) {
        // Totals from 1 to 1500, a third of them with a last file of odd length.
        const int total = static_cast<int>(1 + (seed * 7919u) % 1500);
        const sample::SiteSet set = sample::siteSet(total, seed, seed % 3 == 0);
        ++sets;
        const std::size_t files = set.files.size();
        for (std::size_t f = 0; f < files; ++f) {
            std::string file;
            for (const sample::EntryFields& entry : set.files[f]) file += sample::record152(entry);
            const std::size_t k = f + 1 < files || total <= 100
                                      ? 100
                                      : static_cast<std::size_t>(total) - 100 * (files - 1);
            const std::string where = "set " + std::to_string(seed) + " (" + std::to_string(total) +
                                      ") TV" + std::to_string(f + 1) + ".DAT";
            expectDecided(whole152, file, k, EntryLayout::Release152, where);
            const std::string after = converted(file, k);
            expectDecided(whole20, after, k, EntryLayout::Release20, where + " converted");
            expectDecided(whole152, reverted(after, k, k), k, EntryLayout::Release152,
                          where + " converted and reverted");
            for (const Edit& edit : Edits) {
                std::string changed = after;
                edit.apply(changed, k, seed);
                expectNever(edited, changed, k, EntryLayout::Release20, EntryLayout::Release152,
                            where + " converted, then " + edit.name);
            }
            // Cut short at a few places, the first and last records among them.
            for (const std::size_t j : {std::size_t(1), k / 2, k - 1}) {
                if (j == 0 || j >= k) continue;
                expectNever(partly, converted(file, j), k, EntryLayout::PartlyConverted,
                            EntryLayout::Release152,
                            where + " converted to record " + std::to_string(j));
                expectNever(partly, reverted(after, k, j), k, EntryLayout::PartlyReverted,
                            EntryLayout::Release20,
                            where + " reverted to record " + std::to_string(j));
            }
        }
    }
    std::printf(
        "judgement: %d sets; release 1.52: %d files, %d wrong, %d undecided, smallest lead %d\n",
        sets, whole152.files, whole152.wrong, whole152.undecided, whole152.smallestLead);
    std::printf("judgement: converted: %d files, %d wrong, %d undecided, smallest lead %d\n",
                whole20.files, whole20.wrong, whole20.undecided, whole20.smallestLead);
    // A wrong layout that was never the likeliest has no lead to tell.
    const auto lead = [](int largest) {
        return largest == -upgrader::LeadUnrivalled ? std::string("none") : std::to_string(largest);
    };
    std::printf(
        "judgement: edited by release 2.0: %d files, %d wrong, %d undecided, smallest lead "
        "%d, largest lead of release 1.52 %s\n",
        edited.files, edited.wrong, edited.undecided, edited.smallestLead,
        lead(edited.largestWrongLead).c_str());
    EXPECT_EQ(whole152.undecided, 0);
    EXPECT_EQ(whole20.undecided, 0);
    std::printf(
        "judgement: cut short: %d files, %d taken for a whole layout, %d not told apart, "
        "largest lead of a whole layout %s\n",
        partly.files, partly.wrong, partly.undecided, lead(partly.largestWrongLead).c_str());
}

// Files of sets beyond those above that once misled the judgement: a short
// file's zero records, reverted, or a revert cut in them; a revert cut after
// record 1 where that record reads about as well either way; one converted
// record in a file longer than it.
TEST(Judgement, FilesThatOnceMisledItAreKnown) {
    enum class State { Reverted, RevertCut, Converted };
    struct Case {
        unsigned seed;
        std::size_t file;
        State state;
        std::size_t cutAfter;
    };
    const Case cases[] = {
        {1638, 9, State::Reverted, 0},   {1638, 9, State::RevertCut, 22},
        {1938, 6, State::Reverted, 0},   {1938, 6, State::RevertCut, 22},
        {417, 8, State::Reverted, 0},    {180, 5, State::Reverted, 0},
        {1725, 13, State::RevertCut, 1}, {378, 9, State::RevertCut, 1},
        {600, 10, State::Converted, 0},
    };
    Figures figures;
    for (const Case& c : cases) {
        const int total = static_cast<int>(1 + (c.seed * 7919u) % 1500);
        const sample::SiteSet set = sample::siteSet(total, c.seed, c.seed % 3 == 0);
        std::string file;
        for (const sample::EntryFields& entry : set.files.at(c.file - 1))
            file += sample::record152(entry);
        const std::size_t k = recordsOf(total, c.file);
        const std::string where =
            "set " + std::to_string(c.seed) + " TV" + std::to_string(c.file) + ".DAT";
        const std::string after = converted(file, k);
        switch (c.state) {
            case State::Reverted:
                expectDecided(figures, reverted(after, k, k), k, EntryLayout::Release152,
                              where + " converted and reverted");
                break;
            case State::RevertCut:
                expectNever(figures, reverted(after, k, c.cutAfter), k, EntryLayout::PartlyReverted,
                            EntryLayout::Release20,
                            where + " reverted to record " + std::to_string(c.cutAfter));
                break;
            case State::Converted:
                expectDecided(figures, after, k, EntryLayout::Release20, where + " converted");
                break;
        }
    }
}

}  // namespace
