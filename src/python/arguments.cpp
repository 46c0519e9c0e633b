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

// The count's progress callback, on the counting thread: a true answer
// stops the count, as in C and C++. It holds the GIL only while it is in
// Python.
int visit_python(void* user, std::uint64_t subtrees_done, std::uint64_t subtrees, double share_done) {
    Watch& watch = *static_cast<Watch*>(user);
    py::gil_scoped_acquire gil;
    try {
        // Ctrl-C runs Python's SIGINT handler, which raises KeyboardInterrupt.
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
        if (watch.progress.is_none()) return 0;
        const py::object answer = watch.progress(subtrees_done, subtrees, share_done);
        const int stop = PyObject_IsTrue(answer.ptr());
        if (stop < 0) throw py::error_already_set();
        return stop;
    } catch (py::error_already_set& e) {
        watch.raised = std::move(e);
        return 1;
    }
}

// None: "auto", the fastest kernel here.
std::optional<std::string> kernel_argument(const py::handle& kernel) {
    if (kernel.is_none()) return std::nullopt;
    if (!py::isinstance<py::str>(kernel))
        throw py::type_error("kernel must be a str or None, not " +
                             type_name(kernel));
    const std::string name = kernel.cast<std::string>();
    // A C string ends at its first NUL: "avx2\0junk" would count with avx2.
    if (name.find('\0') != std::string::npos)
        throw py::value_error("no kernel " + std::string(py::repr(kernel)) + ": a kernel name holds no NUL character");
    return name;
}

}  // namespace prefix4free::python
