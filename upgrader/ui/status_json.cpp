/*
 * Builds the JSON form of --status: each directory is examined by the same statusOf that serves
 * the plain lines, turned into an object, and added to a list under a common heading. The text is
 * made only after the last directory, so the caller gets a whole document or none. Enumerated
 * values and ways go through name tables, which keeps the words programs read apart from the
 * identifiers in the code.
 */
#include "upgrader/status_json.h"

#include <ctime>
#include <nlohmann/json.hpp>

#include "upgrader/several.h"
#include "upgrader/status.h"

namespace upgrader {
namespace {

// Fields in the order the manual gives them.
using json = nlohmann::ordered_json;

// The names the document gives, each in one place: the first row's where a
// value has none.
template <typename Value>
struct Named {
    // What nameIn compares; for a way this is a pointer, so the address decides.
    Value value;
    std::string_view name;
};
// Failed stands first because the first row also names any value the table lacks; moving the rows
// would change that fallback.
constexpr Named<StatusAnswer> Answers[] = {
    {StatusAnswer::Failed, "failed"},          {StatusAnswer::NothingToDo, "nothing to do"},
    {StatusAnswer::WouldWrite, "would write"}, {StatusAnswer::WouldRefuse, "would refuse"},
    {StatusAnswer::InProgress, "in progress"},
};
constexpr Named<EntryLayout> Layouts[] = {
    {EntryLayout::Unclear, "unclear"},
    {EntryLayout::Release152, "release 1.52"},
    {EntryLayout::Release20, "release 2.0"},
    {EntryLayout::PartlyConverted, "partly converted"},
    {EntryLayout::PartlyReverted, "partly reverted"},
};
const Named<const Way*> WayNames[] = {
    {&Converting, "conversion"},
    {&Reverting, "revert"},
};

// The number of rows is deduced from the table, so a row can be added without a change here.
template <typename Value, std::size_t Rows>
std::string nameIn(const Named<Value> (&names)[Rows], Value value) {
    for (const Named<Value>& named : names)
        if (named.value == value) return std::string(named.name);
    return std::string(names[0].name);
}

// "2027-01-04T16:50:00Z"
std::string isoTime(std::int64_t seconds) {
    const auto time = static_cast<std::time_t>(seconds);
    std::tm utc{};
    // UTC, as the Z at the end of the text promises; 0 gives "1970-01-01T00:00:00Z".
    gmtime_r(&time, &utc);
    // The size of the sample text counts its closing null: 21 bytes, an exact fit for a four-digit
    // year.
    char text[sizeof "2027-01-04T16:50:00Z"];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

json directoryJson(std::string_view command, const std::string& directory,
                   const DirectoryStatus& found) {
    // Made an array from the start so that a directory without files shows [] and not null.
    json files = json::array();
    for (const FileStatus& file : found.files) {
        files.push_back(
            {{"name", file.name},
             {"present", file.present},
             {"length", file.length},
             {"layout", file.layout ? json(nameIn(Layouts, *file.layout)) : json(nullptr)},
             {"written", file.written}});
    }
    // Stays null where nothing was refused, so the key is present in every directory's object and
    // a reader need not test for it.
    json refusal = nullptr;
    if (found.refusal) {
        const console::FatalError& error = *found.refusal;
        refusal = {{"message", std::string(console::fatalMessage(error.number()))},
                   {"faultSite", console::address(error.where())},
                   {"file", error.subject().empty() ? json(nullptr) : json(error.subject())},
                   {"line", error.summary(command)}};
    }
    json lastRun = nullptr;
    if (found.lastRun) {
        // Holds only the names of files the run wrote; a run that wrote none gives an empty array.
        json wrote = json::array();
        for (const RunRecord::File& file : found.lastRun->files)
            if (file.written) wrote.push_back(file.name);
        lastRun = {{"way", nameIn(WayNames, found.lastRun->way)},
                   {"when", isoTime(found.lastRun->when)},
                   {"user", found.lastRun->user},
                   {"wrote", wrote}};
    }
    // The answer appears twice, as a word and as the number a run on this directory alone would
    // count towards the exit status. The two byte counts come from the same optional value, so
    // they are null together.
    return {{"directory", directory},
            {"state", found.state},
            {"answer", nameIn(Answers, found.answer)},
            {"exitStatus", static_cast<int>(found.answer)},
            {"action", found.action},
            {"files", files},
            {"bytesNeeded", found.room ? json(found.room->needed) : json(nullptr)},
            {"bytesFree", found.room ? json(found.room->free) : json(nullptr)},
            {"refusal", refusal},
            {"lastRun", lastRun}};
}

}  // namespace

int statusAsJson(std::string_view command, const std::vector<std::string>& directories,
                 const Way& exitFor, std::string& answer) {
    json list = json::array();
    std::vector<StatusAnswer> answers;
    for (const std::string& directory : directories) {
        const DirectoryStatus found = statusOf(command, directory, exitFor);
        list.push_back(directoryJson(command, directory, found));
        answers.push_back(found.answer);
    }
    // Ranked as for the plain lines, so one directory with a refusal outweighs others that would
    // merely be written.
    const int status = static_cast<int>(mostSerious(answers));
    const json document = {{"schema", "upgrader-status"},
                           {"version", StatusSchemaVersion},
                           {"way", nameIn(WayNames, &exitFor)},
                           {"exitStatus", status},
                           {"directories", list}};
    // Indented by two spaces and ended with a newline; the caller does the writing.
    answer = document.dump(2) + "\n";
    return status;
}

}  // namespace upgrader
