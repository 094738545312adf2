#include "upgrader/status_json.h"

#include <ctime>
#include <nlohmann/json.hpp>

#include "upgrader/several.h"
#include "upgrader/status.h"

namespace upgrader {
namespace {

// Fields in the order the manual gives them.
using json = nlohmann::ordered_json;

// The names the document gives, each in one place.
struct Named {
    StatusAnswer answer;
    std::string_view name;
};
constexpr Named Answers[] = {
    {StatusAnswer::NothingToDo, "nothing to do"},
    {StatusAnswer::WouldWrite, "would write"},
    {StatusAnswer::WouldRefuse, "would refuse"},
    {StatusAnswer::InProgress, "in progress"},
    {StatusAnswer::Failed, "failed"},
};
struct LayoutName {
    EntryLayout layout;
    std::string_view name;
};
constexpr LayoutName Layouts[] = {
    {EntryLayout::Release152, "release 1.52"},
    {EntryLayout::Release20, "release 2.0"},
    {EntryLayout::PartlyConverted, "partly converted"},
    {EntryLayout::PartlyReverted, "partly reverted"},
    {EntryLayout::Unclear, "unclear"},
};

std::string nameOf(StatusAnswer answer) {
    for (const Named& named : Answers)
        if (named.answer == answer) return std::string(named.name);
    return "failed";
}
std::string nameOf(EntryLayout layout) {
    for (const LayoutName& named : Layouts)
        if (named.layout == layout) return std::string(named.name);
    return "unclear";
}

// "2027-01-04T16:50:00Z"
std::string isoTime(std::int64_t seconds) {
    const auto time = static_cast<std::time_t>(seconds);
    std::tm utc{};
    gmtime_r(&time, &utc);
    char text[sizeof "2027-01-04T16:50:00Z"];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::string hex4(std::uint16_t value) {
    constexpr char Digits[] = "0123456789ABCDEF";
    std::string out(4, '0');
    for (int at = 3; at >= 0; --at, value = static_cast<std::uint16_t>(value >> 4))
        out[static_cast<std::size_t>(at)] = Digits[value & 0xF];
    return out;
}

json directoryJson(std::string_view command, const std::string& directory,
                   const DirectoryStatus& found) {
    json files = json::array();
    for (const FileStatus& file : found.files) {
        files.push_back({{"name", file.name},
                         {"present", file.present},
                         {"length", file.length},
                         {"layout", file.layout ? json(nameOf(*file.layout)) : json(nullptr)},
                         {"written", file.written}});
    }
    json refusal = nullptr;
    if (found.refusal) {
        const console::FatalError& error = *found.refusal;
        refusal = {{"message", std::string(console::fatalMessage(error.number()))},
                   {"faultSite", hex4(error.where().segment) + ":" + hex4(error.where().offset)},
                   {"file", error.subject().empty() ? json(nullptr) : json(error.subject())},
                   {"line", error.summary(command)}};
    }
    json lastRun = nullptr;
    if (found.lastRun) {
        json wrote = json::array();
        for (const RunRecord::File& file : found.lastRun->files)
            if (file.written) wrote.push_back(file.name);
        lastRun = {{"way", found.lastRun->way == &Converting ? "conversion" : "revert"},
                   {"when", isoTime(found.lastRun->when)},
                   {"user", found.lastRun->user},
                   {"wrote", wrote}};
    }
    return {{"directory", directory},
            {"state", found.state},
            {"answer", nameOf(found.answer)},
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
    const int status = static_cast<int>(mostSerious(answers));
    const json document = {{"schema", "upgrader-status"},
                           {"version", StatusSchemaVersion},
                           {"way", &exitFor == &Converting ? "conversion" : "revert"},
                           {"exitStatus", status},
                           {"directories", list}};
    answer = document.dump(2) + "\n";
    return status;
}

}  // namespace upgrader
