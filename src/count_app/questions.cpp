// SPDX-License-Identifier: BSD-2-Clause
#include "count_app/questions.hpp"

#include <array>
#include <cctype>
#include <cstring>
#include <cerrno>
#include <charconv>
#include <memory>
#include <future>
#include <optional>
#include <string_view>
#include <vector>

#include "common/failure.hpp"
#include "common/posix_io.hpp"
#include "common/report.hpp"
#include "common/task_pool.hpp"
#include "count/rejected_input.hpp"
#include "count_app/values_save.hpp"

namespace prefix4free::count_app {

using namespace counter;  // the core the program runs on

namespace {

// Why a value's text is refused; none: it is a value.
enum class ValueFault { none, form, not_whole, too_large };

struct Parsed {
    std::uint64_t value = 0;
    ValueFault fault = ValueFault::none;
};

Parsed fault(ValueFault f) { return {0, f}; }

std::optional<std::uint64_t> digits(std::string_view text, int base) {
    std::uint64_t v = 0;
    if (text.empty() || !std::isxdigit(static_cast<unsigned char>(text[0]))) return std::nullopt;
    const auto res = std::from_chars(text.data(), text.data() + text.size(), v, base);
    if (res.ec != std::errc() || res.ptr != text.data() + text.size()) return std::nullopt;
    return v;
}

// A run of decimal digits that from_chars refused for its size: too large,
// not malformed.
bool all_digits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// mantissa * base^exponent; too large past 64 bits. A base of 0 or 1 ends
// the loop at once, whatever the exponent.
Parsed power(std::uint64_t mantissa, std::uint64_t base, std::uint64_t exponent) {
    if (base <= 1) return {exponent == 0 ? mantissa : mantissa * base, ValueFault::none};
    std::uint64_t v = mantissa;
    for (std::uint64_t k = 0; k < exponent && v; ++k) {
        if (v > ~std::uint64_t(0) / base) return fault(ValueFault::too_large);
        v *= base;
    }
    return {v, ValueFault::none};
}

Parsed decimal(std::string_view text, int base = 10) {
    if (const auto v = digits(text, base)) return {*v, ValueFault::none};
    return fault(base == 10 && all_digits(text) ? ValueFault::too_large : ValueFault::form);
}

// One factor: 0x514, 1300, B^K (10^12), MeK with M a decimal that may have
// a fraction, whole once scaled (1.5e9; 1.5e0 is not).
Parsed factor(std::string_view text) {
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        const std::string_view hex = text.substr(2);
        if (const auto v = digits(hex, 16)) return {*v, ValueFault::none};
        const bool hex_digits = hex.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
        return fault(hex_digits ? ValueFault::too_large : ValueFault::form);
    }
    const std::size_t caret = text.find('^');
    if (caret != std::string_view::npos) {
        const Parsed base = decimal(text.substr(0, caret)), exponent = decimal(text.substr(caret + 1));
        if (base.fault != ValueFault::none) return base;
        if (exponent.fault == ValueFault::form) return exponent;
        // An exponent past 64 bits still gives a value of 0 or 1 to bases 0 and 1.
        if (exponent.fault == ValueFault::too_large) return base.value <= 1 ? Parsed{base.value} : exponent;
        return power(1, base.value, exponent.value);
    }
    const std::size_t e = text.find_first_of("eE");
    if (e == std::string_view::npos) return decimal(text);
    std::string_view mantissa = text.substr(0, e);
    std::string_view fraction;
    if (const std::size_t dot = mantissa.find('.'); dot != std::string_view::npos) {
        fraction = mantissa.substr(dot + 1);
        mantissa = mantissa.substr(0, dot);
        if (mantissa.empty() || !all_digits(fraction)) return fault(ValueFault::form);
    }
    const Parsed exponent = decimal(text.substr(e + 1));
    if (!all_digits(mantissa) || exponent.fault == ValueFault::form) return fault(ValueFault::form);
    // Trailing zeros of the fraction scale nothing: 1.50e1 is 15.
    while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
    std::string whole(mantissa);
    whole += fraction;
    const Parsed m = decimal(whole);
    if (exponent.fault == ValueFault::too_large) return m.value == 0 ? Parsed{} : exponent;
    if (exponent.value < fraction.size()) return fault(ValueFault::not_whole);
    if (m.fault != ValueFault::none) return m;
    return power(m.value, 10, exponent.value - fraction.size());
}

// Factors joined by *: 3*2^40. A factor of 0 makes the product 0, even
// beside one past 64 bits.
Parsed product(std::string_view text) {
    Parsed v{1};
    bool zero = false;
    for (std::size_t at = 0;;) {
        const std::size_t star = text.find('*', at);
        const Parsed f = factor(text.substr(at, star == std::string_view::npos ? star : star - at));
        if (f.fault == ValueFault::form || f.fault == ValueFault::not_whole) return f;
        if (f.fault == ValueFault::too_large) v.fault = f.fault;
        else if (f.value == 0) zero = true;
        else if (v.fault == ValueFault::none && v.value > ~std::uint64_t(0) / f.value) v.fault = ValueFault::too_large;
        else v.value *= f.value;
        if (star == std::string_view::npos) break;
        at = star + 1;
    }
    return zero ? Parsed{} : v;
}

// Products joined by + and -, left to right: "2^63-1", "2^43+3*2^40-1";
// no sum below 0 on the way (a form the values do not take).
Parsed value_of(std::string_view text) {
    std::size_t at = text.find_first_of("+-", 1);
    Parsed v = product(text.substr(0, at));
    while (v.fault == ValueFault::none && at != std::string_view::npos) {
        const std::size_t next = text.find_first_of("+-", at + 1);
        const Parsed term = product(text.substr(at + 1, next == std::string_view::npos ? next : next - at - 1));
        if (term.fault != ValueFault::none) return term;
        if (text[at] == '+') {
            if (term.value > ~std::uint64_t(0) - v.value) return fault(ValueFault::too_large);
            v.value += term.value;
        } else {
            if (term.value > v.value) return fault(ValueFault::form);
            v.value -= term.value;
        }
        at = next;
    }
    return v;
}

std::string json_bool(bool b) { return b ? "true" : "false"; }

}  // namespace

std::uint64_t parse_value(const std::string& option, const std::string& text) {
    const Parsed v = value_of(text);
    const std::string given = option + ": '" + text + "'";
    if (v.fault == ValueFault::not_whole) reject_input(given + " is not a whole number");
    if (v.fault == ValueFault::too_large || (v.fault == ValueFault::none && v.value > largest_value))
        reject_input(given + " is above 2^63-1, the largest value");
    if (v.fault != ValueFault::none || v.value < 1)
        reject_input(given + " is not a value from 1 to 2^63-1 (a decimal, 0x hexadecimal, B^K, MeK such as 1.5e9, "
                             "or sums and products of them with +, - and *)");
    return v.value;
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
        const std::uint64_t end = window_last(a, b, counts.size(), i);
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

// Decimals of ascending values: consecutive members share their leading
// digits, so the part above 10^8 is written out once while it stays the
// same and copied, and the rest is eight digits two at a time.
class Decimals {
public:
    char* put(char* at, std::uint64_t v) {
        constexpr std::uint64_t low_digits = 100000000;
        if (v < low_digits) return std::to_chars(at, at + 20, v).ptr;
        const std::uint64_t high = v / low_digits;
        if (high != high_) {
            high_ = high;
            length_ = std::size_t(std::to_chars(digits_, digits_ + sizeof digits_, high).ptr - digits_);
        }
        std::memcpy(at, digits_, length_);
        at += length_;
        std::uint64_t low = v % low_digits;
        for (int i = 6; i >= 0; i -= 2, low /= 100) std::memcpy(at + i, pairs() + 2 * (low % 100), 2);
        return at + 8;
    }

private:
    static const char* pairs() {
        static const auto table = [] {
            std::array<char, 200> t{};
            for (int i = 0; i < 100; ++i) {
                t[std::size_t(2 * i)] = char('0' + i / 10);
                t[std::size_t(2 * i + 1)] = char('0' + i % 10);
            }
            return t;
        }();
        return table.data();
    }
    std::uint64_t high_ = ~std::uint64_t(0);
    char digits_[20] = {};
    std::size_t length_ = 0;
};

// The lines (or JSON items) of values[0..count), the first numbered index + 1
// in a b-file; after others in JSON, a separator first. Returns the end.
char* format_values(char* at, const std::uint64_t* values, std::size_t count, std::uint64_t index,
                    OutputFormat format, bool after_others) {
    const bool json = format == OutputFormat::json;
    Decimals decimals;
    for (std::size_t i = 0; i < count; ++i) {
        if (format == OutputFormat::bfile) {
            at = std::to_chars(at, at + 20, index + i + 1).ptr;
            *at++ = ' ';
        } else if (json && (after_others || i > 0)) {
            *at++ = ',';
            *at++ = ' ';
        }
        at = decimals.put(at, values[i]);
        if (!json) *at++ = '\n';
    }
    return at;
}

}  // namespace

bool write_values(int fd, std::uint64_t a, std::uint64_t b, OutputFormat format, const RangeOptions& options,
                  const ValuesCheckpoint& checkpoint) {
    std::uint64_t index = format == OutputFormat::bfile && a > 1 ? count_range(1, a - 1, options) : 0;
    std::optional<ValuesSave> save;
    std::uint64_t from = a;
    if (!checkpoint.path.empty()) {
        save.emplace(checkpoint.path, checkpoint.seconds, fd, a, b, format, index);
        if (save->done()) return true;
        index += save->written();
        from = save->from();
    }
    const bool json = format == OutputFormat::json;
    if (json && !write_answer(fd, "{\"from\": " + std::to_string(a) + ", \"to\": " + std::to_string(b) + ", \"values\": ["))
        return false;
    // Each chunk formatted in slices on the threads, into buffers of their
    // own (never zeroed first), then written in order by a thread of its
    // own while the next chunk is found: the writes into the page cache
    // cost some three times the rest. (A second set of buffers, to format
    // the next chunk meanwhile too, cost more in faults than it saved.)
    const unsigned threads = options.threads ? options.threads : available_processors();
    TaskPool pool(threads);
    std::vector<std::unique_ptr<char[]>> buffers(threads);
    std::vector<std::size_t> sizes(threads, 0), lengths(threads, 0);
    // The chunk being written, and what a save records of it once written.
    struct Pending {
        std::future<void> written;
        bool read = true;
        std::size_t count = 0;
        std::uint64_t last = 0;
    };
    std::optional<Pending> pending;
    // Last, so that it ends first, once what it was given is written: its
    // work refers to the buffers and to pending.
    TaskPool writer(1);
    bool read = true;
    // Waits for the chunk in the writer's hands; a save then records it.
    const auto settle = [&] {
        if (!pending) return;
        pending->written.get();  // rethrows a write error
        read = read && pending->read;
        if (save && pending->read && pending->count) save->wrote(pending->count, pending->last);
        pending.reset();
    };
    try {
        for_each_member(from, b, [&](const std::uint64_t* values, std::size_t count) {
            settle();  // the chunk before, whose buffers these are
            if (!read) return false;
            const std::size_t slice = (count + threads - 1) / threads;
            pool.run_all(threads, [&](std::size_t t) {
                const std::size_t start_at = std::min(count, t * slice), n = std::min(count, start_at + slice) - start_at;
                if (sizes[t] < n * most_chars_a_value) {
                    // With room to spare: batches vary a little in size, and
                    // a buffer made anew is faulted in anew.
                    buffers[t].reset();
                    sizes[t] = (n + n / 4) * most_chars_a_value;
                    buffers[t].reset(new char[sizes[t]]);
                }
                char* const start = buffers[t].get();
                lengths[t] = std::size_t(
                    format_values(start, values + start_at, n, index + start_at, format, index + start_at > 0) - start);
            });
            Pending& p = pending.emplace();
            p.count = count;
            p.last = count ? values[count - 1] : 0;
            p.written = writer.submit([&buffers, &lengths, &p, fd, threads] {
                for (unsigned t = 0; t < threads && p.read; ++t)
                    if (lengths[t]) p.read = write_answer(fd, std::string_view(buffers[t].get(), lengths[t]));
            });
            index += count;
            return true;
        }, options);
        settle();
    } catch (const QuestionStopped&) {
        if (!save) throw;
        QuestionStopped stopped;
        try {
            settle();
            save->wrote(0, 0, true);
            stopped.kept = save->kept();
        } catch (const Failure& e) {
            stopped.kept = e.what();
        }
        throw stopped;
    }
    if (save && read) save->finish();
    return read && (!json || write_answer(fd, "]}\n"));
}

bool write_answer(int fd, std::string_view text) {
    const int err = write_all(fd, text.data(), text.size());
    if (err == EPIPE) return false;
    if (err) throw Failure("standard output: write error: " + system_reason(err), exit_file_error);
    return true;
}

std::string nth_text(std::uint64_t n, std::uint64_t value, OutputFormat format) {
    if (format != OutputFormat::json) return std::to_string(value) + "\n";
    return "{\"n\": " + std::to_string(n) + ", \"value\": " + std::to_string(value) + "}\n";
}

}  // namespace prefix4free::count_app
