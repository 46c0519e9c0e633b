// SPDX-License-Identifier: BSD-2-Clause
#include "count_app/questions.hpp"

#include <cctype>
#include <charconv>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "common/report.hpp"
#include "common/task_pool.hpp"
#include "count/rejected_input.hpp"

namespace prefix4free::counter {

namespace {

std::optional<std::uint64_t> digits(const std::string& text, int base) {
    std::uint64_t v = 0;
    if (text.empty() || !std::isxdigit(static_cast<unsigned char>(text[0]))) return std::nullopt;
    const auto res = std::from_chars(text.data(), text.data() + text.size(), v, base);
    if (res.ec != std::errc() || res.ptr != text.data() + text.size()) return std::nullopt;
    return v;
}

// mantissa * base^exponent, or nullopt past 64 bits.
std::optional<std::uint64_t> power(std::uint64_t mantissa, std::uint64_t base, std::uint64_t exponent) {
    std::uint64_t v = mantissa;
    for (std::uint64_t k = 0; k < exponent && v; ++k) {
        if (v > ~std::uint64_t(0) / base) return std::nullopt;
        v *= base;
    }
    return v;
}

// The value before any +D or -D.
std::optional<std::uint64_t> base_value(const std::string& text) {
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) return digits(text.substr(2), 16);
    const std::size_t caret = text.find('^');
    if (caret != std::string::npos) {
        const auto base = digits(text.substr(0, caret), 10), exponent = digits(text.substr(caret + 1), 10);
        if (!base || !exponent || *base != 2) return std::nullopt;
        return power(1, 2, *exponent);
    }
    const std::size_t e = text.find_first_of("eE");
    if (e != std::string::npos) {
        const auto mantissa = digits(text.substr(0, e), 10), exponent = digits(text.substr(e + 1), 10);
        if (!mantissa || !exponent) return std::nullopt;
        return power(*mantissa, 10, *exponent);
    }
    return digits(text, 10);
}

// Terms joined by + and -, left to right: "2^63-1", "2^43+2^42-1"; no
// term below 0 on the way.
std::optional<std::uint64_t> value_of(const std::string& text) {
    std::size_t at = text.find_first_of("+-", 1);
    std::optional<std::uint64_t> v = base_value(text.substr(0, at));
    while (v && at != std::string::npos) {
        const std::size_t next = text.find_first_of("+-", at + 1);
        const std::optional<std::uint64_t> term = base_value(text.substr(at + 1, next - at - 1));
        if (!term) return std::nullopt;
        if (text[at] == '+')
            v = *term > ~std::uint64_t(0) - *v ? std::nullopt : std::optional(*v + *term);
        else
            v = *term > *v ? std::nullopt : std::optional(*v - *term);
        at = next;
    }
    return v;
}

std::string json_bool(bool b) { return b ? "true" : "false"; }

}  // namespace

std::uint64_t parse_value(const std::string& option, const std::string& text) {
    const std::optional<std::uint64_t> v = value_of(text);
    if (!v || *v < 1 || *v > largest_value)
        reject_input(option + ": '" + text + "' is not a value from 1 to 2^63-1 (a decimal, 0x hexadecimal, 2^K or "
                              "1eK, or a sum of them with + and -)");
    return *v;
}

std::string membership_text(const std::vector<std::uint64_t>& values, OutputFormat format) {
    std::string text = format == OutputFormat::json ? "[\n" : "";
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::uint64_t n = values[i];
        const Membership m = membership(n);
        if (format == OutputFormat::json) {
            text += "  {\"n\": " + std::to_string(n) + ", \"member\": " + json_bool(m.member);
            if (!m.member)
                text += ", \"prefix\": " + std::to_string(m.prefix) + ", \"power\": " + std::to_string(m.power) +
                        ", \"prime\": " + std::to_string(m.prime);
            text += i + 1 < values.size() ? "},\n" : "}\n";
        } else {
            text += std::to_string(n) +
                    (m.member ? " yes\n" : " no " + std::to_string(m.prefix) + " " + std::to_string(m.power) + "\n");
        }
    }
    return format == OutputFormat::json ? text + "]\n" : text;
}

std::string windows_text(std::uint64_t a, std::uint64_t b, const std::vector<std::uint64_t>& counts,
                         OutputFormat format) {
    const bool json = format == OutputFormat::json;
    std::string text = json ? "{\"from\": " + std::to_string(a) + ", \"to\": " + std::to_string(b) + ", \"windows\": [" : "";
    for (std::size_t i = 0; i < counts.size(); ++i) {
        const std::uint64_t start = window_start(a, b, counts.size(), i);
        const std::uint64_t end = i + 1 == counts.size() ? b : window_start(a, b, counts.size(), i + 1) - 1;
        if (json)
            text += std::string(i ? ", " : "") + "{\"start\": " + std::to_string(start) + ", \"end\": " +
                    std::to_string(end) + ", \"count\": " + std::to_string(counts[i]) + "}";
        else
            text += std::to_string(start) + " " + std::to_string(end) + " " + std::to_string(counts[i]) + "\n";
    }
    return json ? text + "]}\n" : text;
}

std::string range_text(std::uint64_t a, std::uint64_t b, std::uint64_t count, OutputFormat format) {
    if (format != OutputFormat::json) return std::to_string(count) + "\n";
    return "{\"from\": " + std::to_string(a) + ", \"to\": " + std::to_string(b) + ", \"count\": " +
           std::to_string(count) + "}\n";
}

namespace {

// Two decimals of up to 19 digits and their separators a member.
constexpr std::size_t most_chars_a_value = 42;

// The lines (or JSON items) of values[0..count), the first numbered index + 1
// in a b-file; after others in JSON, a separator first. Returns the end.
char* format_values(char* at, const std::uint64_t* values, std::size_t count, std::uint64_t index,
                    OutputFormat format, bool after_others) {
    const bool json = format == OutputFormat::json;
    for (std::size_t i = 0; i < count; ++i) {
        if (format == OutputFormat::bfile) {
            at = std::to_chars(at, at + 20, index + i + 1).ptr;
            *at++ = ' ';
        } else if (json && (after_others || i > 0)) {
            *at++ = ',';
            *at++ = ' ';
        }
        at = std::to_chars(at, at + 20, values[i]).ptr;
        if (!json) *at++ = '\n';
    }
    return at;
}

}  // namespace

void write_values(int fd, std::uint64_t a, std::uint64_t b, OutputFormat format, const RangeOptions& options) {
    std::uint64_t index = format == OutputFormat::bfile && a > 1 ? count_range(1, a - 1, options) : 0;
    const bool json = format == OutputFormat::json;
    if (json) write_text(fd, "{\"from\": " + std::to_string(a) + ", \"to\": " + std::to_string(b) + ", \"values\": [",
                         "standard output");
    // Each chunk formatted in slices on the threads, into buffers of their
    // own (never zeroed first), then written in order.
    const unsigned threads = options.threads ? options.threads : available_processors();
    TaskPool pool(threads);
    std::vector<std::unique_ptr<char[]>> buffers(threads);
    std::vector<std::size_t> sizes(threads, 0), lengths(threads, 0);
    for_each_member(a, b, [&](const std::uint64_t* values, std::size_t count) {
        const std::size_t slice = (count + threads - 1) / threads;
        pool.run_all(threads, [&](std::size_t t) {
            const std::size_t from = std::min(count, t * slice), n = std::min(count, from + slice) - from;
            if (sizes[t] < n * most_chars_a_value) {
                buffers[t].reset(new char[n * most_chars_a_value]);
                sizes[t] = n * most_chars_a_value;
            }
            char* const start = buffers[t].get();
            lengths[t] = std::size_t(format_values(start, values + from, n, index + from, format,
                                                   index + from > 0 || (json && from > 0)) - start);
        });
        for (unsigned t = 0; t < threads; ++t)
            if (lengths[t]) write_chars(fd, std::string_view(buffers[t].get(), lengths[t]), "standard output");
        index += count;
        return true;
    }, options);
    if (json) write_text(fd, "]}\n", "standard output");
}

std::string nth_text(std::uint64_t n, std::uint64_t value, OutputFormat format) {
    if (format != OutputFormat::json) return std::to_string(value) + "\n";
    return "{\"n\": " + std::to_string(n) + ", \"value\": " + std::to_string(value) + "}\n";
}

}  // namespace prefix4free::counter
