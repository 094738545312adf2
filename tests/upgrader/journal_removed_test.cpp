// Killed at every few writes, then the journal removed by hand: the next run
// finishes as one clean run would, or is refused with nothing changed. No run
// ends with wrong bytes, either way, on the tests' own set and on site data
// whose first records have blank field 7s and whose last file is longer than
// its records. A refused revert may then be converted, and reverted again.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "sample/site_data.h"
#include "tests/harness/pty_session.h"
#include "tests/upgrader/data_set.h"
#include "tests/upgrader/record_rules.h"
#include "tests/upgrader/upgrade_run.h"

namespace {

using harness::TemporaryDirectory;
using namespace dataset;
using namespace upgrade_run;

// Site data of 150 entries, TV1.DAT's first 40 field 7s blank, TV2.DAT ten
// records longer than its 50.
Files siteSet152() {
    Files site = sample::filesOf(sample::siteSet(150, 3, false));
    for (int record = 0; record < 40; ++record)
        site["TV1.DAT"].replace(static_cast<std::size_t>(record) * 206 + 114, 4, "    ");
    for (int entry = 151; entry <= 160; ++entry)
        site["TV2.DAT"] += sample::record152(sample::siteEntry(entry, sample::Field7Use::Blank, 3));
    return site;
}

struct Sweep {
    const char* name;
    Files release152;  // the set before a conversion, and after a revert
    Files release20;   // the set after a conversion
    bool reverting;
};

void PrintTo(const Sweep& sweep, std::ostream* out) { *out << sweep.name; }

class JournalRemoved : public testing::TestWithParam<Sweep> {};

TEST_P(JournalRemoved, AKillNeverGivesWrongBytes) {
    const Sweep& sweep = GetParam();
    const Files& start = sweep.reverting ? sweep.release20 : sweep.release152;
    const Files& end = sweep.reverting ? sweep.release152 : sweep.release20;
    // Converting is answered Y; a revert is confirmed by --yes.
    const auto run = [](const TemporaryDirectory& directory, bool reverting,
                        std::vector<std::string> prefix = {}) {
        if (!reverting) return upgrade(directory.path(), std::move(prefix)).exit;
        return revert(directory.path(), std::move(prefix)).exit;
    };
    int points = 0, converged = 0, refused = 0, throughTheConversion = 0, wrong = 0;
    // The manifest, TVTOTCLR.DAT's record where converting, TV1.DAT's 100
    // records, TV2.DAT's 50: each write before TV1.DAT's records, then every third.
    for (int when = 1; when <= 2 + 100 + 50 + 1; when += when < 4 ? 1 : 3) {
        const std::string killedAt = "killed at write " + std::to_string(when);
        TemporaryDirectory directory;
        writeFiles(directory.path(), start);
        if (run(directory, sweep.reverting, killedAtWrite(when)).exited) continue;  // past the end
        ++points;
        std::filesystem::remove(directory.file(Journal));
        const Files before = snapshot(directory.path());
        if (run(directory, sweep.reverting) == Success) {
            ++converged;
            if (snapshot(directory.path()) != end) ++wrong;
            EXPECT_TRUE(snapshot(directory.path()) == end) << killedAt;
            continue;
        }
        ++refused;
        if (snapshot(directory.path()) != before) ++wrong;
        EXPECT_TRUE(snapshot(directory.path()) == before) << killedAt << ": refused, and changed";
        if (!sweep.reverting) continue;
        // A refused revert, converted instead: release 2.0's set, or nothing changed.
        if (run(directory, false) != Success) {
            EXPECT_TRUE(snapshot(directory.path()) == before) << killedAt << ", then Y";
            continue;
        }
        EXPECT_TRUE(snapshot(directory.path()) == sweep.release20) << killedAt << ", then Y";
        EXPECT_EQ(run(directory, true), Success) << killedAt;
        EXPECT_TRUE(snapshot(directory.path()) == sweep.release152) << killedAt;
        ++throughTheConversion;
    }
    std::printf(
        "kill sweep, journal removed, %s: %d points, %d converged, %d refused (%d of them "
        "finished through the conversion), %d wrong\n",
        sweep.name, points, converged, refused, throughTheConversion, wrong);
    EXPECT_GT(points, 0);
    EXPECT_GT(refused, 0);
    EXPECT_GT(converged, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Sweeps, JournalRemoved,
    testing::Values(Sweep{"conversion", dataSet152(150), dataSet20(150), false},
                    Sweep{"revert", dataSet152(150), dataSet20(150), true},
                    Sweep{"conversion_of_site_data", siteSet152(),
                          record_rules::convertedSet(siteSet152()), false},
                    Sweep{"revert_of_site_data", record_rules::revertedSet(siteSet152()),
                          record_rules::convertedSet(siteSet152()), true}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
