// SPDX-License-Identifier: BSD-2-Clause
#include "python/arguments.hpp"

#include <climits>

#include "count/config.hpp"

namespace py = pybind11;

namespace prefix4free::python {

std::string type_name(const py::handle& value) { return py::str(value.get_type().attr("__name__")); }

bool is_bool(const py::handle& value) {
    if (PyBool_Check(value.ptr())) return true;
    // NumPy is imported by whoever holds one of its values: when it is not,
    // this is none.
    const py::object numpy = py::module_::import("sys").attr("modules").attr("get")("numpy");
    return !numpy.is_none() && py::isinstance(value, numpy.attr("bool_"));
}

void refuse(const std::string& name, const py::handle& value, const std::string& what) {
    throw py::value_error(name + " " + std::string(py::str(value)) + " " + what);
}

namespace {

// The int operator.index makes of an integer-like, with its value as a
// long long; overflow tells which end it lies beyond.
long long index_of(const py::handle& value, const std::string& name, int& overflow) {
    if (is_bool(value) || !PyIndex_Check(value.ptr()))
        throw py::type_error(name + " must be an int, not " + type_name(value));
    const py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
    if (!index) throw py::error_already_set();
    return PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
}

}  // namespace

long long whole_number(const py::handle& value, const std::string& name) {
    int overflow = 0;
    const long long v = index_of(value, name, overflow);
    return overflow < 0 ? LLONG_MIN : overflow > 0 ? LLONG_MAX : v;
}

std::uint64_t value_argument(const py::handle& value, const std::string& name) {
    int overflow = 0;
    const long long v = index_of(value, name, overflow);
    if (overflow != 0 || v < 1) refuse(name, value, "is not from 1 to 2**63-1");
    return std::uint64_t(v);
}

unsigned thread_argument(const py::handle& threads) {
    if (threads.is_none()) return 0;
    const long long v = whole_number(threads, "threads");
    if (v < 0) refuse("threads", threads, "is not a thread count (0 or None: every processor)");
    if (v > counter::config::max_threads)
        refuse("threads", threads, "is above " + std::to_string(counter::config::max_threads));
    return unsigned(v);
}

}  // namespace prefix4free::python
