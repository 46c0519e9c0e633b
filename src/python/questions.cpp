// SPDX-License-Identifier: BSD-2-Clause
// The module's questions of the sequence over the C interface: is_member,
// membership, Membership, count_range, count_up_to, values, nth, Members
// and LARGEST_VALUE. Values are integer-likes (refused outside 1 to
// 2^63-1 with a ValueError quoting them); is_member takes arrays of any
// integer type through the buffer protocol (NumPy's, array's, memoryview's)
// and checks them on the threads asked for; the counts and the values run
// without the GIL.
#include "python/questions.hpp"

#include "python/arguments.hpp"

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <string>
#include <vector>

#include "common/failure.hpp"
#include "common/task_pool.hpp"
#include "prefix4free/prefix4free.h"
#include "prefix4free/prefix4free.hpp"
#include "python/arguments.hpp"
#include "python/config.hpp"

namespace py = pybind11;

namespace prefix4free::python {

namespace {

using prefix4free::Failure;
using prefix4free::TaskPool;
using prefix4free::available_processors;

// The statuses these calls can return, as the exceptions a Python caller
// expects of their cause.
[[noreturn]] void raise_status(prefix4free_status status, const std::string& message) {
    switch (status) {
    case PREFIX4FREE_INVALID_ARGUMENT:
    case PREFIX4FREE_UNKNOWN_KERNEL:
    case PREFIX4FREE_KERNEL_CANNOT_RUN: throw py::value_error(message);
    case PREFIX4FREE_OUT_OF_MEMORY:
        PyErr_SetString(PyExc_MemoryError, message.c_str());
        throw py::error_already_set();
    default: throw std::runtime_error("internal error: " + message);
    }
}

// The last failure's message is the calling thread's.
[[noreturn]] void raise_status(prefix4free_status status) { raise_status(status, prefix4free_last_error()); }

void check(prefix4free_status status) {
    if (status != PREFIX4FREE_OK) raise_status(status);
}

py::object membership_tuple(const py::object& type, const prefix4free_membership& m) {
    return type(bool(m.member), m.prefix, m.prime, m.power);
}

const std::string wanted = "values must be an int, or an array or sequence of ints, not ";

// NumPy, when whoever calls holds one of its objects (so it is imported),
// else None: the module runs without it.
py::object numpy_if_imported() { return py::module_::import("sys").attr("modules").attr("get")("numpy"); }

bool is_numpy_array(const py::handle& values) {
    const py::object numpy = numpy_if_imported();
    return !numpy.is_none() && py::isinstance(values, numpy.attr("ndarray"));
}

// An integer item of a buffer by its struct format ("q", "<I", ">h", "L", ...).
struct ItemKind {
    bool integer = false;
    bool is_signed = false;
    bool swapped = false;  // of the other byte order than this processor's
};

ItemKind item_kind(const std::string& format, py::ssize_t itemsize) {
    ItemKind kind;
    std::size_t at = 0;
    bool big = std::endian::native == std::endian::big;
    if (!format.empty() && std::string_view("@=<>!").find(format[0]) != std::string_view::npos) {
        if (format[0] == '<') big = false;
        if (format[0] == '>' || format[0] == '!') big = true;
        at = 1;
    }
    if (format.size() != at + 1 || !(itemsize == 1 || itemsize == 2 || itemsize == 4 || itemsize == 8)) return kind;
    const char c = format[at];
    kind.integer = std::string_view("bhilqnBHILQN").find(c) != std::string_view::npos;
    kind.is_signed = std::string_view("bhilqn").find(c) != std::string_view::npos;
    kind.swapped = big != (std::endian::native == std::endian::big);
    return kind;
}

// The values of an integer buffer of any item size, byte order, shape and
// strides, in C order, each checked as a value of the sequence: the first
// out of range (a negative one too) refused with its index.
std::vector<std::uint64_t> buffer_values(const py::buffer_info& info, const ItemKind& kind) {
    const std::size_t ndim = std::size_t(info.ndim);
    py::ssize_t total = 1;
    for (const py::ssize_t n : info.shape) total *= n;
    std::vector<std::uint64_t> out(static_cast<std::size_t>(total));
    std::vector<py::ssize_t> index(ndim, 0);
    const auto* base = static_cast<const unsigned char*>(info.ptr);
    const std::size_t size = std::size_t(info.itemsize);
    for (std::size_t k = 0; k < out.size(); ++k) {
        py::ssize_t offset = 0;
        for (std::size_t d = 0; d < ndim; ++d) offset += index[d] * info.strides[d];
        unsigned char bytes[8];
        std::memcpy(bytes, base + offset, size);
        if (kind.swapped) std::reverse(bytes, bytes + size);
        std::uint64_t v = 0;
        // The item's bytes as a little- or big-endian number, as this processor reads it.
        for (std::size_t j = 0; j < size; ++j) {
            const std::size_t from = std::endian::native == std::endian::little ? size - 1 - j : j;
            v = (v << 8) | bytes[from];
        }
        const unsigned bits = unsigned(8 * size);
        const bool negative = kind.is_signed && (v >> (bits - 1)) != 0;
        if (negative || v == 0 || v > PREFIX4FREE_LARGEST_VALUE) {
            std::string where;
            for (std::size_t d = 0; d < ndim; ++d) where += (d ? ", " : "") + std::to_string(index[d]);
            const unsigned shift = 64 - bits;  // the sign extended, as the item holds it
            const std::string text = negative ? std::to_string(std::int64_t(v << shift) >> shift) : std::to_string(v);
            throw py::value_error("values[" + where + "] " + text + " is not from 1 to 2**63-1");
        }
        out[k] = v;
        for (std::size_t d = ndim; d-- > 0;) {
            if (++index[d] < info.shape[d]) break;
            index[d] = 0;
        }
    }
    return out;
}

// The answers of values already checked, on threads (0: every processor)
// of the task pool, a share of the values at a time (members cost
// microseconds, most others nanoseconds, so the shares are many), without
// the GIL.
std::vector<std::uint8_t> members_of(const std::vector<std::uint64_t>& values, unsigned threads) {
    std::vector<std::uint8_t> flags(values.size());
    if (values.empty()) return flags;
    std::optional<std::pair<prefix4free_status, std::string>> failed;
    std::string no_thread;
    {
        py::gil_scoped_release unlocked;
        if (threads == 0) threads = available_processors();
        constexpr std::size_t least_share = 1024;  // fewer values a thread's start would outweigh
        const std::size_t shares = std::min<std::size_t>(std::size_t(threads) * 16,
                                                         (values.size() + least_share - 1) / least_share);
        const std::size_t per_share = (values.size() + shares - 1) / shares;
        std::mutex failed_mutex;
        const auto share = [&](std::size_t i) {
            const std::size_t from = i * per_share;
            const std::size_t to = std::min(values.size(), from + per_share);
            if (from >= to) return;
            const prefix4free_status status =
                prefix4free_is_member_array(values.data() + from, to - from, flags.data() + from, nullptr);
            if (status != PREFIX4FREE_OK) {
                const std::lock_guard<std::mutex> lock(failed_mutex);
                if (!failed) failed.emplace(status, prefix4free_last_error());
            }
        };
        const unsigned workers = unsigned(std::min<std::size_t>(threads, shares));
        if (workers <= 1) {
            for (std::size_t i = 0; i < shares; ++i) share(i);
        } else {
            try {
                TaskPool pool(workers);
                pool.run_all(shares, share);
            } catch (const Failure& e) {
                no_thread = e.what();
            }
        }
    }
    if (!no_thread.empty()) {
        PyErr_SetString(PyExc_MemoryError, no_thread.c_str());
        throw py::error_already_set();
    }
    if (failed) raise_status(failed->first, failed->second);
    return flags;
}

py::object one_member(const py::handle& n) {
    prefix4free_membership m;
    check(prefix4free_membership_of(value_argument(n, "n"), &m));
    return py::bool_(m.member != 0);
}

py::object is_member(const py::object& values, const py::object& threads) {
    const unsigned thread_count = thread_argument(threads);
    if (is_bool(values)) throw py::type_error(wanted + type_name(values));
    if (py::isinstance<py::str>(values) || py::isinstance<py::bytes>(values) ||
        py::isinstance<py::bytearray>(values))
        throw py::type_error(wanted + type_name(values));
    if (PyObject_CheckBuffer(values.ptr())) {
        const py::buffer_info info = py::reinterpret_borrow<py::buffer>(values).request();
        // A NumPy integer scalar, or an array of none but one.
        if (info.ndim == 0 && PyIndex_Check(values.ptr())) return one_member(values);
        const ItemKind kind = item_kind(info.format, info.itemsize);
        if (!kind.integer || info.ndim == 0) {
            if (info.ndim == 0) throw py::type_error(wanted + type_name(values));
            if (py::hasattr(values, "dtype"))
                throw py::type_error(wanted + "an array of " + std::string(py::str(values.attr("dtype"))));
            throw py::type_error(wanted + "a buffer of '" + info.format + "'");
        }
        const bool numpy = is_numpy_array(values);
        if (info.ndim != 1 && !numpy) throw py::value_error("values must be one-dimensional, or a NumPy array");
        const std::vector<std::uint8_t> flags = members_of(buffer_values(info, kind), thread_count);
        const py::bytearray raw(reinterpret_cast<const char*>(flags.data()), flags.size());
        // A NumPy array's answer is NumPy's bool array of its shape; any other buffer's, an array('B') of 0 and 1.
        if (numpy)
            return numpy_if_imported().attr("frombuffer")(raw, "bool").attr("reshape")(py::tuple(py::cast(info.shape)));
        return py::module_::import("array").attr("array")("B", raw);
    }
    if (PyIndex_Check(values.ptr())) return one_member(values);
    // Any other iterable of ints: a list of bools.
    const py::object items = py::reinterpret_steal<py::object>(PyObject_GetIter(values.ptr()));
    if (!items) {
        PyErr_Clear();
        throw py::type_error(wanted + type_name(values));
    }
    std::vector<std::uint64_t> v;
    for (const py::handle item : items)
        v.push_back(value_argument(item, "values[" + std::to_string(v.size()) + "]"));
    const std::vector<std::uint8_t> flags = members_of(v, thread_count);
    py::list out;
    for (std::uint8_t f : flags) out.append(py::bool_(f != 0));
    return out;
}
// counts= of a question: None, a sequence indexed by level (counts[k] is
// level k's, 0 where none is given) or a dict of level to count, as the C
// interface's level_counts, which checks them (a ValueError naming the
// level); empty for None.
std::vector<std::uint64_t> counts_argument(const py::object& counts) {
    std::vector<std::uint64_t> by_level;
    if (counts.is_none()) return by_level;
    const auto count_of = [](const py::handle& item, const std::string& name) {
        const long long v = whole_number(item, name);
        if (v < 0) refuse(name, item, "is negative: counts are from 0 (none given) up");
        return std::uint64_t(v);
    };
    if (py::isinstance<py::dict>(counts)) {
        for (const auto& [key, item] : py::reinterpret_borrow<py::dict>(counts)) {
            const long long level = whole_number(key, "a level of counts");
            if (level < 0 || level > PREFIX4FREE_MAX_LEVEL)
                refuse("a level of counts", key, "is not from 0 to " + std::to_string(PREFIX4FREE_MAX_LEVEL));
            if (by_level.size() <= std::size_t(level)) by_level.resize(std::size_t(level) + 1, 0);
            by_level[std::size_t(level)] = count_of(item, "counts[" + std::to_string(level) + "]");
        }
        return by_level;
    }
    if (py::isinstance<py::str>(counts) || py::isinstance<py::bytes>(counts) || !py::isinstance<py::sequence>(counts))
        throw py::type_error("counts must be None, a sequence of ints indexed by level or a dict of level to "
                             "count, not " + type_name(counts));
    const py::sequence items = py::reinterpret_borrow<py::sequence>(counts);
    if (items.size() > PREFIX4FREE_MAX_LEVEL + 1)
        throw py::value_error("counts holds " + std::to_string(items.size()) + " levels, past level " +
                              std::to_string(PREFIX4FREE_MAX_LEVEL));
    for (const py::handle item : items) by_level.push_back(count_of(item, "counts[" + std::to_string(by_level.size()) + "]"));
    return by_level;
}

// A long question's options and its end: threads, kernel and counts as given, and
// Python visited about every quarter second, so that Ctrl-C raises
// KeyboardInterrupt in it as in a count (the workers finish the pieces
// they are in).
class LongCall {
public:
    LongCall(const py::object& threads, const py::object& kernel, const py::object& counts)
        : kernel_(kernel_argument(kernel)), counts_(counts_argument(counts)) {
        prefix4free_default_options(&options_);
        options_.threads = thread_argument(threads);
        options_.kernel = kernel_ ? kernel_->c_str() : nullptr;
        if (!counts_.empty()) {
            options_.level_counts = counts_.data();
            options_.level_counts_last = int(counts_.size() - 1);
        }
        options_.progress = visit_python;
        options_.progress_user = &watch_;
        options_.progress_seconds = config::progress_seconds;
    }
    LongCall(const LongCall&) = delete;
    LongCall& operator=(const LongCall&) = delete;

    // call(options) without the GIL; its status as Python's exception.
    template <typename Call>
    void operator()(Call&& call) {
        prefix4free_status status;
        {
            py::gil_scoped_release unlocked;
            status = call(&options_);
        }
        if (status == PREFIX4FREE_STOPPED && watch_.raised) throw *watch_.raised;
        check(status);
    }

private:
    std::optional<std::string> kernel_;
    std::vector<std::uint64_t> counts_;
    prefix4free_options options_;
    Watch watch_{py::none(), std::nullopt};
};

std::uint64_t count_range(std::uint64_t a, std::uint64_t b, const py::object& threads, const py::object& kernel,
                          const py::object& counts) {
    std::uint64_t n = 0;
    LongCall(threads, kernel, counts)([&](const prefix4free_options* o) { return prefix4free_count_range(a, b, o, &n); });
    return n;
}

py::list count_windows(std::uint64_t a, std::uint64_t b, const py::object& windows, const py::object& threads,
                       const py::object& kernel, const py::object& counts) {
    const long long k = whole_number(windows, "windows");
    if (k < 1 || std::uint64_t(k) > b - a + 1)
        refuse("windows", windows, "is not from 1 to " + std::to_string(b - a + 1) + ", the values of [a, b]");
    std::vector<std::uint64_t> found(static_cast<std::size_t>(k));
    LongCall(threads, kernel, counts)([&](const prefix4free_options* o) {
        return prefix4free_count_windows(a, b, std::uint64_t(k), o, found.data());
    });
    py::list out;
    for (const std::uint64_t c : found) out.append(c);
    return out;
}

// The members in [a, b] as a NumPy uint64 array where NumPy is installed,
// else an array('Q'): counted, the array made once (NumPy's uninitialized),
// then written in place without the GIL, each thread first touching what it
// fills.
py::object values(std::uint64_t a, std::uint64_t b, const py::object& threads, const py::object& kernel,
                  const py::object& counts) {
    LongCall call(threads, kernel, counts);
    std::uint64_t n = 0;
    call([&](const prefix4free_options* o) { return prefix4free_count_range(a, b, o, &n); });
    py::object array;
    try {
        array = py::module_::import("numpy").attr("empty")(n, "uint64");
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ImportError)) throw;
        array = py::module_::import("array").attr("array")("Q", py::bytes(std::string(n * 8, '\0')));
    }
    const py::buffer_info info = py::reinterpret_borrow<py::buffer>(array).request(true);
    auto* const out = static_cast<std::uint64_t*>(info.ptr);
    std::size_t written = 0;
    call([&](const prefix4free_options* o) { return prefix4free_values_array(a, b, o, out, std::size_t(n), &written); });
    if (written != n) throw std::runtime_error("internal error: the values are not as many as their count");
    return array;
}

std::uint64_t nth(const py::object& n, const py::object& threads, const py::object& kernel, const py::object& counts) {
    const std::uint64_t k = value_argument(n, "n");
    std::uint64_t v = 0;
    LongCall(threads, kernel, counts)([&](const prefix4free_options* o) { return prefix4free_nth(k, o, &v); });
    return v;
}

}  // namespace

void add_questions(py::module_& m) {
    m.def(
        "values",
        [](const py::object& a, const py::object& b, const py::object& threads, const py::object& kernel,
           const py::object& counts) {
            return values(value_argument(a, "a"), value_argument(b, "b"), threads, kernel, counts);
        },
        py::arg("a"), py::arg("b"), py::arg("threads") = py::none(), py::arg("kernel") = "auto",
        py::arg("counts") = py::none(),
        "values(a, b, threads=None, kernel='auto', counts=None) -> numpy.ndarray of uint64, or array('Q') without\n"
        "NumPy\n\n"
        "The members in [a, b], 1 <= a <= b <= 2**63-1, ascending, found on threads\n"
        "(None: every processor) by kernel's walk and written in place, without the GIL.\n"
        "counts as for count_range.");
    // The header's iterator: the C interface's values a window at a time.
    using Iterator = prefix4free::MemberIterator;
    auto step = [](std::optional<std::uint64_t> (Iterator::*move)()) {
        return [move](Iterator& it) -> std::optional<std::uint64_t> {
            try {
                return (it.*move)();
            } catch (const prefix4free::Error& e) {
                raise_status(e.status());
            }
        };
    };
    py::class_<Iterator>(m, "Members",
                         "Members(start=1): the members from start on, ascending, as an iterator;\n"
                         "next() and prev() step either way (None past an end): next() gives the\n"
                         "least member above the last one given (at first: at or above start),\n"
                         "prev() the greatest below it (at first: below start).")
        // A start of 0 is before the first member, as for the C++ iterator.
        .def(py::init([](const py::object& start) {
                 const bool zero = py::isinstance<py::int_>(start) && !py::isinstance<py::bool_>(start) &&
                                   start.cast<py::int_>().equal(py::int_(0));
                 return Iterator(zero ? 0 : value_argument(start, "start"));
             }),
             py::arg("start") = 1)
        .def("__iter__", [](Iterator& it) -> Iterator& { return it; })
        .def("__next__",
             [step](Iterator& it) {
                 const std::optional<std::uint64_t> v = step(&Iterator::next)(it);
                 if (!v) throw py::stop_iteration();
                 return *v;
             })
        .def("next", step(&Iterator::next))
        .def("prev", step(&Iterator::prev));
    m.def("nth", &nth, py::arg("n"), py::arg("threads") = py::none(), py::arg("kernel") = "auto",
          py::arg("counts") = py::none(),
          "nth(n, threads=None, kernel='auto', counts=None) -> int\n\nThe n-th member, n from 1: nth(1) is 1, "
          "nth(16) is 17; counts as for count_range.");
    m.attr("LARGEST_VALUE") = PREFIX4FREE_LARGEST_VALUE;
    py::object membership_type =
        py::module_::import("collections")
            .attr("namedtuple")("Membership", py::make_tuple("member", "prefix", "prime", "power"),
                                py::arg("module") = "prefix4free");
    m.attr("Membership") = membership_type;

    m.def("is_member", &is_member, py::arg("values"), py::arg("threads") = py::none(),
          "is_member(values, threads=None) -> bool, or one answer per value\n\n"
          "Whether every binary prefix of a value (1 to 2**63-1) is fourth-power-free.\n"
          "An int (or NumPy integer) gives a bool; a NumPy array of any integer dtype a\n"
          "NumPy bool array of its shape, an array('Q') (or of any integer typecode)\n"
          "an array('B') of 0 and 1, any other iterable of ints a list of bools; many\n"
          "values are checked on threads (None or 0: every processor) without the GIL.");
    m.def(
        "membership",
        [membership_type](const py::object& n) {
            prefix4free_membership out;
            check(prefix4free_membership_of(value_argument(n, "n"), &out));
            return membership_tuple(membership_type, out);
        },
        py::arg("n"),
        "membership(n) -> Membership(member, prefix, prime, power)\n\n"
        "Of a non-member, its shortest prefix that is not fourth-power-free and the\n"
        "least prime whose fourth power divides it: membership(1300) is\n"
        "Membership(member=False, prefix=81, prime=3, power=81); of a member, zeros.");
    m.def(
        "count_range",
        [](const py::object& a, const py::object& b, const py::object& threads, const py::object& kernel,
           const py::object& counts) {
            return count_range(value_argument(a, "a"), value_argument(b, "b"), threads, kernel, counts);
        },
        py::arg("a"), py::arg("b"), py::arg("threads") = py::none(), py::arg("kernel") = "auto",
        py::arg("counts") = py::none(),
        "count_range(a, b, threads=None, kernel='auto', counts=None) -> int\n\n"
        "The number of members in [a, b], 1 <= a <= b <= 2**63-1, counted on threads\n"
        "(None: every processor) with kernel; the GIL is released meanwhile. counts:\n"
        "whole levels' counts past level 57 (a sequence indexed by level, 0 where none\n"
        "is given, or a dict of level to count), taken instead of counting those levels;\n"
        "checked first (ValueError: a level to 57 that is not its published count, or\n"
        "one above twice the level before).");
    m.def(
        "count_up_to",
        [](const py::object& n, const py::object& threads, const py::object& kernel, const py::object& counts) {
            return count_range(1, value_argument(n, "n"), threads, kernel, counts);
        },
        py::arg("n"), py::arg("threads") = py::none(), py::arg("kernel") = "auto", py::arg("counts") = py::none(),
        "count_up_to(n, threads=None, kernel='auto', counts=None) -> int\n\nThe number of members <= n: "
        "count_range(1, n).");
    m.def(
        "count_windows",
        [](const py::object& a, const py::object& b, const py::object& windows, const py::object& threads,
           const py::object& kernel, const py::object& counts) {
            return count_windows(value_argument(a, "a"), value_argument(b, "b"), windows, threads, kernel, counts);
        },
        py::arg("a"), py::arg("b"), py::arg("windows"), py::arg("threads") = py::none(), py::arg("kernel") = "auto",
        py::arg("counts") = py::none(),
        "count_windows(a, b, windows, threads=None, kernel='auto', counts=None) -> list of int\n\n"
        "The members in each of windows equal windows of [a, b], the last taking the\n"
        "remainder (window i starts at a + i * ((b - a + 1) // windows)): the data of a\n"
        "plot of the members' density.");
}

}  // namespace prefix4free::python
