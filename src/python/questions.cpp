// SPDX-License-Identifier: BSD-2-Clause
// The module's membership tests and range counts over the C interface:
// values as Python ints (refused outside 1 to 2^63-1 with a ValueError
// quoting them), arrays through the buffer protocol (a NumPy uint64 array
// or an array('Q')) without a copy, and the range counts without the GIL.
#include "python/questions.hpp"

#include "python/arguments.hpp"

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "prefix4free/prefix4free.h"
#include "prefix4free/prefix4free.hpp"

namespace py = pybind11;

namespace prefix4free::python {

namespace {

// The statuses these calls can return, as the exceptions a Python caller
// expects of their cause.
[[noreturn]] void raise_status(prefix4free_status status) {
    const std::string message = prefix4free_last_error();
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

void check(prefix4free_status status) {
    if (status != PREFIX4FREE_OK) raise_status(status);
}

// A value of the sequence from a Python int: TypeError for anything else,
// ValueError outside 1 to 2^63-1.
std::uint64_t value_argument(const py::handle& value, const char* name) {
    if (!py::isinstance<py::int_>(value) || py::isinstance<py::bool_>(value))
        throw py::type_error(std::string(name) + " must be an int, not " +
                             std::string(py::str(value.get_type().attr("__name__"))));
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    if (overflow != 0 || v < 1)
        throw py::value_error(std::string(name) + " " + std::string(py::str(value)) + " is not from 1 to 2**63-1");
    return std::uint64_t(v);
}

unsigned threads_argument(const py::handle& threads) {
    if (threads.is_none()) return 0;
    if (!py::isinstance<py::int_>(threads) || py::isinstance<py::bool_>(threads))
        throw py::type_error("threads must be an int or None");
    const long long v = threads.cast<long long>();
    if (v < 1 || v > 1000000) throw py::value_error("threads " + std::to_string(v) + " is not a thread count of 1 or more");
    return unsigned(v);
}

py::object membership_tuple(const py::object& type, const prefix4free_membership& m) {
    return type(bool(m.member), m.prefix, m.prime, m.power);
}

// Whether the object is a buffer of 8-byte unsigned integers, one-dimensional.
bool is_uint64_buffer(const py::handle& values) {
    if (!PyObject_CheckBuffer(values.ptr())) return false;
    const py::buffer_info info = py::reinterpret_borrow<py::buffer>(values).request();
    const std::string f = info.format;
    return info.ndim == 1 && info.itemsize == 8 && (f == "Q" || f == "L" || f == "<Q" || f == "=Q" || f == "<L");
}

py::object is_member(const py::object& values) {
    if (py::isinstance<py::int_>(values) && !py::isinstance<py::bool_>(values)) {
        prefix4free_membership m;
        check(prefix4free_membership_of(value_argument(values, "n"), &m));
        return py::bool_(m.member != 0);
    }
    if (is_uint64_buffer(values)) {
        const py::buffer_info info = py::reinterpret_borrow<py::buffer>(values).request();
        if (info.strides[0] != 8) throw py::value_error("values must be a contiguous array");
        std::string flags(std::size_t(info.shape[0]), '\0');
        {
            py::gil_scoped_release unlocked;
            check(prefix4free_is_member_array(static_cast<const std::uint64_t*>(info.ptr), flags.size(),
                                              reinterpret_cast<std::uint8_t*>(flags.data()), nullptr));
        }
        // A NumPy array's answer is NumPy's bool array; any other buffer's, an array('B') of 0 and 1.
        const py::object numpy_or_none = py::module_::import("sys").attr("modules").attr("get")("numpy");
        if (!numpy_or_none.is_none() && py::isinstance(values, numpy_or_none.attr("ndarray")))
            return numpy_or_none.attr("frombuffer")(py::bytes(flags), "bool");
        return py::module_::import("array").attr("array")("B", py::bytes(flags));
    }
    // Any other iterable of ints: a list of bools.
    std::vector<std::uint64_t> v;
    for (const py::handle item : values) v.push_back(value_argument(item, "value"));
    std::vector<std::uint8_t> flags(v.size());
    check(prefix4free_is_member_array(v.data(), v.size(), flags.data(), nullptr));
    py::list out;
    for (std::uint8_t f : flags) out.append(py::bool_(f != 0));
    return out;
}

std::uint64_t count_range(std::uint64_t a, std::uint64_t b, const py::object& threads, const py::object& kernel) {
    prefix4free_options options;
    prefix4free_default_options(&options);
    options.threads = threads_argument(threads);
    const std::optional<std::string> name = kernel_argument(kernel);
    options.kernel = name ? name->c_str() : nullptr;
    std::uint64_t n = 0;
    prefix4free_status status;
    {
        py::gil_scoped_release unlocked;
        status = prefix4free_count_range(a, b, &options, &n);
    }
    check(status);
    return n;
}

// The members in [a, b] as a NumPy uint64 array where NumPy is installed,
// else an array('Q'); made without the GIL.
py::object values(std::uint64_t a, std::uint64_t b, const py::object& threads) {
    prefix4free_options options;
    prefix4free_default_options(&options);
    options.threads = threads_argument(threads);
    std::vector<std::uint64_t> out;
    prefix4free_status status;
    {
        py::gil_scoped_release unlocked;
        const auto append = [](void* user, const std::uint64_t* v, std::size_t n) noexcept -> int {
            try {
                auto& into = *static_cast<std::vector<std::uint64_t>*>(user);
                into.insert(into.end(), v, v + n);
                return 0;
            } catch (...) {
                return 1;
            }
        };
        status = prefix4free_values(a, b, &options, append, &out);
    }
    if (status == PREFIX4FREE_STOPPED) {
        PyErr_SetString(PyExc_MemoryError, "no memory for the values");
        throw py::error_already_set();
    }
    check(status);
    const py::bytes raw(reinterpret_cast<const char*>(out.data()), out.size() * sizeof(std::uint64_t));
    try {
        return py::module_::import("numpy").attr("frombuffer")(raw, "uint64").attr("copy")();
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ImportError)) throw;
    }
    py::object array = py::module_::import("array").attr("array")("Q");
    array.attr("frombytes")(raw);
    return array;
}

std::uint64_t nth(const py::object& n, const py::object& threads, const py::object& kernel) {
    prefix4free_options options;
    prefix4free_default_options(&options);
    options.threads = threads_argument(threads);
    const std::optional<std::string> name = kernel_argument(kernel);
    options.kernel = name ? name->c_str() : nullptr;
    const std::uint64_t k = value_argument(n, "n");
    std::uint64_t v = 0;
    prefix4free_status status;
    {
        py::gil_scoped_release unlocked;
        status = prefix4free_nth(k, &options, &v);
    }
    check(status);
    return v;
}

}  // namespace

void add_questions(py::module_& m) {
    m.def(
        "values",
        [](const py::object& a, const py::object& b, const py::object& threads) {
            return values(value_argument(a, "a"), value_argument(b, "b"), threads);
        },
        py::arg("a"), py::arg("b"), py::arg("threads") = py::none(),
        "values(a, b, threads=None) -> numpy.ndarray of uint64, or array('Q') without NumPy\n\n"
        "The members in [a, b], 1 <= a <= b <= 2**63-1, ascending, found on threads\n"
        "(None: every processor) without the GIL.");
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
          "nth(n, threads=None, kernel='auto') -> int\n\nThe n-th member, n from 1: nth(1) is 1, nth(16) is 17.");
    m.attr("LARGEST_VALUE") = PREFIX4FREE_LARGEST_VALUE;
    py::object membership_type =
        py::module_::import("collections")
            .attr("namedtuple")("Membership", py::make_tuple("member", "prefix", "prime", "power"),
                                py::arg("module") = "prefix4free");
    m.attr("Membership") = membership_type;

    m.def("is_member", &is_member, py::arg("values"),
          "is_member(values) -> bool, or one answer per value\n\n"
          "Whether every binary prefix of a value (1 to 2**63-1) is fourth-power-free.\n"
          "An int gives a bool; a NumPy uint64 array a NumPy bool array, an array('Q')\n"
          "an array('B') of 0 and 1, any other iterable of ints a list of bools.");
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
        [](const py::object& a, const py::object& b, const py::object& threads, const py::object& kernel) {
            return count_range(value_argument(a, "a"), value_argument(b, "b"), threads, kernel);
        },
        py::arg("a"), py::arg("b"), py::arg("threads") = py::none(), py::arg("kernel") = "auto",
        "count_range(a, b, threads=None, kernel='auto') -> int\n\n"
        "The number of members in [a, b], 1 <= a <= b <= 2**63-1, counted on threads\n"
        "(None: every processor) with kernel; the GIL is released meanwhile.");
    m.def(
        "count_up_to",
        [](const py::object& n, const py::object& threads, const py::object& kernel) {
            return count_range(1, value_argument(n, "n"), threads, kernel);
        },
        py::arg("n"), py::arg("threads") = py::none(), py::arg("kernel") = "auto",
        "count_up_to(n, threads=None, kernel='auto') -> int\n\nThe number of members <= n: count_range(1, n).");
}

}  // namespace prefix4free::python
