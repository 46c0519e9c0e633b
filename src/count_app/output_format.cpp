// SPDX-License-Identifier: BSD-2-Clause
#include "count_app/output_format.hpp"

#include <vector>

#include "common/report.hpp"
#include "count/config.hpp"
#include "count/exact_sum.hpp"
#include "count/version.hpp"
#include "count_app/output.hpp"

namespace prefix4free::count_app {

using namespace counter;  // the core the program runs on

namespace {

struct Level {
    int level;
    std::uint64_t count;
    std::string sum;        // as the report prints it, without its padding
    std::string exact_sum;  // every digit of the true sum
};

// The report's sum field with the blanks around the number taken off.
std::string sum_text(double sum) {
    char field[sum_field_chars];
    format_sum_field(field, sum);
    std::string text(field, sizeof field);
    text.erase(0, text.find_first_not_of(' '));
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

// Levels 1 to last_level with the running sum the report prints, level 1
// being the value 1 alone, as prefix4free starts from it.
std::vector<Level> levels_of(const LevelCounts& counts, int last_level) {
    std::vector<Level> levels;
    double sum = 0.5;
    ExactSum exact;
    levels.push_back({1, 1, sum_text(sum), exact.text()});
    for (int level = 2; level <= last_level; ++level) {
        const std::uint64_t count = counts[std::size_t(level)];
        sum = add_level_to_sum(sum, level, Int128(count));
        exact.add_level(level, count);
        levels.push_back({level, count, sum_text(sum), exact.text()});
    }
    return levels;
}

std::string program_text() { return std::string(config::program_name) + " " + library_version(); }

std::string table_text(const std::vector<Level>& levels) {
    std::string text = "level\tcount\tsum\texact_sum\n";
    for (const Level& l : levels)
        text += std::to_string(l.level) + "\t" + std::to_string(l.count) + "\t" + l.sum + "\t" + l.exact_sum + "\n";
    return text;
}

// "kernel avx2", "kernels portable and avx512", "kernel not recorded".
std::string kernels_text(const CountedBy& by) {
    const std::size_t n = by.kernels.size();
    if (n == 0) return "kernel not recorded";
    std::string text = n > 1 || by.unrecorded ? "kernels " : "kernel ";
    for (std::size_t i = 0; i < n; ++i)
        text += (i == 0 ? "" : i + 1 < n || by.unrecorded ? ", " : " and ") + by.kernels[i];
    return by.unrecorded ? text + " and some not recorded" : text;
}

// The b-file's second comment: what made it and how far it can be trusted.
std::string bfile_origin(const CountOrigin& origin) {
    std::string text = "# made by " + program_text();
    if (origin.merged_parts > 0)
        text += " --merge of " + std::to_string(origin.merged_parts) + " partial results";
    // Parts of an older format record nothing at all: said once, below.
    const bool kernels_known = !origin.kernels.kernels.empty();
    if (!origin.kernels.empty() && (kernels_known || origin.double_checked))
        text += ", " + kernels_text(origin.kernels);
    if (!origin.double_checked)
        text += kernels_known ? ", which do not record a double check" : ", which record neither kernel nor double check";
    else if (*origin.double_checked)
        text += ", double-checked by a second pass" +
                (origin.check_kernels.empty() ? std::string() : " with " + kernels_text(origin.check_kernels));
    else
        text += ", not double-checked";
    return text + "\n";
}

std::string bfile_text(const std::vector<Level>& levels, const CountOrigin& origin) {
    std::string text = "# a(n) = number of n-bit integers whose every binary prefix is fourth-power-free\n" +
                       bfile_origin(origin);
    for (const Level& l : levels) text += std::to_string(l.level) + " " + std::to_string(l.count) + "\n";
    return text;
}

// A JSON string of text, which holds no character that needs escaping (kernel
// names and version numbers), or null when empty.
std::string json_string_or_null(const std::string& text) { return text.empty() ? "null" : "\"" + text + "\""; }

// The one kernel that counted all of by, or "" when several or not known.
std::string only_kernel(const CountedBy& by) {
    return by.kernels.size() == 1 && !by.unrecorded ? by.kernels.front() : "";
}

// "<key>": the one kernel; "<key>s": every kernel recorded, as a list;
// "<key>s_recorded": false when some of it was counted by kernels not recorded.
std::string json_kernels(const std::string& key, const CountedBy& by) {
    std::string list;
    for (const std::string& k : by.kernels) list += (list.empty() ? "\"" : ", \"") + k + "\"";
    return "  \"" + key + "\": " + json_string_or_null(only_kernel(by)) + ",\n  \"" + key + "s\": [" + list +
           "],\n  \"" + key + "s_recorded\": " + (by.unrecorded ? "false" : "true") + ",\n";
}

std::string json_text(const std::vector<Level>& levels, const CountOrigin& origin) {
    const std::string checked =
        origin.double_checked ? (*origin.double_checked ? "true" : "false") : "null";
    std::string text = "{\n";
    text += "  \"program\": \"" + std::string(config::program_name) + "\",\n";
    text += "  \"version\": \"" + std::string(library_version()) + "\",\n";
    text += "  \"merged_parts\": " + std::to_string(origin.merged_parts) + ",\n";
    text += json_kernels("kernel", origin.kernels);
    text += json_kernels("check_kernel", origin.check_kernels);
    text += "  \"double_checked\": " + checked + ",\n";
    text += "  \"levels\": [\n";
    for (std::size_t i = 0; i < levels.size(); ++i) {
        const Level& l = levels[i];
        text += "    {\"level\": " + std::to_string(l.level) + ", \"count\": " + std::to_string(l.count) +
                ", \"sum\": " + l.sum + ", \"exact_sum\": \"" + l.exact_sum + "\"}" + (i + 1 < levels.size() ? ",\n" : "\n");
    }
    return text + "  ]\n}\n";
}

}  // namespace

std::optional<OutputFormat> output_format_named(const std::string& name) {
    if (name == "report") return OutputFormat::report;
    if (name == "table") return OutputFormat::table;
    if (name == "bfile") return OutputFormat::bfile;
    if (name == "json") return OutputFormat::json;
    return std::nullopt;
}

std::string output_format_names() { return "report, table, bfile or json"; }

std::string format_counts(OutputFormat format, const LevelCounts& counts, int last_level,
                          const CountOrigin& origin) {
    switch (format) {
    case OutputFormat::report: return report_text(counts, last_level);
    case OutputFormat::table: return table_text(levels_of(counts, last_level));
    case OutputFormat::bfile: return bfile_text(levels_of(counts, last_level), origin);
    case OutputFormat::json: return json_text(levels_of(counts, last_level), origin);
    }
    return "";
}

}  // namespace prefix4free::count_app
