// SPDX-License-Identifier: BSD-2-Clause
// The Python module prefix4free: the counter's counts, its kernels and the
// exact running sums, from Python. A count runs without the GIL; the
// counting thread takes it back about every quarter second to call the
// progress callable and to let Python see a Ctrl-C.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "python/config.hpp"
#include "python/questions.hpp"
#include "prefix4free/prefix4free.h"

namespace py = pybind11;

namespace prefix4free::python {

namespace {

// The module's exception for a count its progress callable stopped; the
// module's dictionary holds the reference.
py::handle stopped_type;

// What the counting thread sees of Python while it counts: the progress
// callable (None: none), and why it asked the count to stop.
struct Watch {
    py::object progress;
    std::optional<py::error_already_set> raised;  // by the callable, or a signal's handler
};

// The count's progress callback, on the counting thread: nonzero stops the
// count. It holds the GIL only while it is in Python.
int visit_python(void* user, std::uint64_t subtrees_done, std::uint64_t subtrees, double share_done) {
    Watch& watch = *static_cast<Watch*>(user);
    py::gil_scoped_acquire gil;
    try {
        // Ctrl-C runs Python's SIGINT handler, which raises KeyboardInterrupt.
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
        if (watch.progress.is_none()) return 0;
        const py::object answer = watch.progress(subtrees_done, subtrees, share_done);
        return answer.ptr() == Py_False;
    } catch (py::error_already_set& e) {
        watch.raised = std::move(e);
        return 1;
    }
}

// A Python int as a long long, those beyond its range at its ends (the
// messages quote the int itself); TypeError for anything else.
long long whole_number(const py::handle& value, const char* name) {
    if (!py::isinstance<py::int_>(value) || py::isinstance<py::bool_>(value))
        throw py::type_error(std::string(name) + " must be an int, not " +
                             std::string(py::str(value.get_type().attr("__name__"))));
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    return overflow < 0 ? LLONG_MIN : overflow > 0 ? LLONG_MAX : v;
}

[[noreturn]] void refuse(const char* name, const py::handle& value, const std::string& what) {
    throw py::value_error(std::string(name) + " " + std::string(py::str(value)) + " " + what);
}

int level_argument(const py::handle& levels) {
    const long long v = whole_number(levels, "levels");
    if (v < 2 || v > PREFIX4FREE_MAX_LEVEL)
        refuse("levels", levels, "is not a level from 2 to " + std::to_string(PREFIX4FREE_MAX_LEVEL));
    return int(v);
}

// None: every processor this process may use, as the C interface's 0.
unsigned thread_argument(const py::handle& threads) {
    if (threads.is_none()) return 0;
    const long long v = whole_number(threads, "threads");
    if (v < 1) refuse("threads", threads, "is not a thread count of 1 or more");
    // The counter's own limit, far below this, is its to say.
    if (v > UINT_MAX) refuse("threads", threads, "is far more than a count takes");
    return unsigned(v);
}

// Raises the Python exception of a failed call: the library's message,
// with the type a Python caller expects of the cause.
[[noreturn]] void raise_failure(prefix4free_status status) {
    const std::string message = prefix4free_last_error();
    switch (status) {
    case PREFIX4FREE_INVALID_ARGUMENT:
    case PREFIX4FREE_UNKNOWN_KERNEL:
    case PREFIX4FREE_KERNEL_CANNOT_RUN:
        throw py::value_error(message);
    case PREFIX4FREE_OUT_OF_MEMORY:
        PyErr_SetString(PyExc_MemoryError, message.c_str());
        throw py::error_already_set();
    default:
        throw std::runtime_error("internal error: " + message);
    }
}

py::list count(const py::object& levels, const py::object& threads, const std::string& kernel,
               const py::object& progress) {
    const int last_level = level_argument(levels);
    Watch watch{progress, std::nullopt};
    if (!progress.is_none() && !PyCallable_Check(progress.ptr()))
        throw py::type_error("progress must be callable or None");
    prefix4free_options options{};
    options.threads = thread_argument(threads);
    options.kernel = kernel.c_str();
    options.progress = visit_python;
    options.progress_user = &watch;
    options.progress_seconds = config::progress_seconds;
    prefix4free_counts counts{};
    prefix4free_status status;
    {
        py::gil_scoped_release unlocked;
        status = prefix4free_count(last_level, &options, &counts);
    }
    if (status == PREFIX4FREE_STOPPED) {
        if (watch.raised) throw *watch.raised;
        PyErr_SetString(stopped_type.ptr(), "the progress callable stopped the count");
        throw py::error_already_set();
    }
    if (status != PREFIX4FREE_OK) raise_failure(status);
    py::list out;
    for (int k = 0; k <= last_level; ++k) out.append(counts.counts[k]);
    return out;
}

std::string exact_sum(const std::vector<std::uint64_t>& counts, const py::object& level) {
    if (counts.size() < 2 || counts.size() > PREFIX4FREE_MAX_LEVEL + 1)
        throw py::value_error("counts must hold levels 0 to at most " + std::to_string(PREFIX4FREE_MAX_LEVEL) +
                              ", as count returns them, not " + std::to_string(counts.size()) + " values");
    prefix4free_counts c{};
    c.last_level = int(counts.size()) - 1;
    std::copy(counts.begin(), counts.end(), c.counts);
    long long k = c.last_level;
    if (!level.is_none()) {
        k = whole_number(level, "level");
        if (k < 1 || k > c.last_level)
            refuse("level", level, "is not a level from 1 to " + std::to_string(c.last_level));
    }
    char text[96];
    const prefix4free_status status = prefix4free_exact_sum(&c, int(k), text, sizeof text);
    if (status != PREFIX4FREE_OK) raise_failure(status);
    return text;
}

py::list kernels(const py::object& kernel_type) {
    py::list out;
    for (std::size_t i = 0; i < prefix4free_kernel_count(); ++i)
        out.append(kernel_type(prefix4free_kernel_name(i), bool(prefix4free_kernel_runs_here(i)), prefix4free_kernel_needs(i)));
    return out;
}

}  // namespace

}  // namespace prefix4free::python

PYBIND11_MODULE(prefix4free, m) {
    using namespace prefix4free::python;
    m.doc() = "Counts, level by level, the integers whose every binary prefix is fourth-power-free.";
    m.attr("__version__") = prefix4free_version();
    m.attr("MAX_LEVEL") = PREFIX4FREE_MAX_LEVEL;

    stopped_type = PyErr_NewExceptionWithDoc("prefix4free.Stopped",
                                             "A count that its progress callable stopped by returning False.",
                                             nullptr, nullptr);
    if (!stopped_type) throw py::error_already_set();
    m.attr("Stopped") = py::reinterpret_steal<py::object>(stopped_type);

    py::object kernel_type = py::module_::import("collections")
                                 .attr("namedtuple")("Kernel", py::make_tuple("name", "runs_here", "needs"),
                                                     py::arg("module") = "prefix4free");
    m.attr("Kernel") = kernel_type;

    m.def("count", &count, py::arg("levels"), py::arg("threads") = py::none(), py::arg("kernel") = "auto",
          py::arg("progress") = py::none(),
          "count(levels, threads=None, kernel='auto', progress=None) -> list\n\n"
          "The counts of levels 0 to levels (2 to 63): item k is the count of level k,\n"
          "item 0 is 0 and item 1 is 1. threads: worker threads, None for every\n"
          "processor; kernel: 'auto' (the fastest here) or a name from kernels().\n"
          "progress(subtrees_done, subtrees, share_done) is called on this thread about\n"
          "every quarter second; returning False raises Stopped, and what it raises ends\n"
          "the count and comes out of count(). Ctrl-C raises KeyboardInterrupt.");
    m.def("exact_sum", &exact_sum, py::arg("counts"), py::arg("level") = py::none(),
          "exact_sum(counts, level=None) -> str\n\n"
          "1/2 + the sum of counts[j] / 2**j for 1 <= j <= level (None: the last level\n"
          "of counts), every digit, as a decimal string; fractions.Fraction takes it as is.");
    m.def("kernels", [kernel_type] { return kernels(kernel_type); },
          "kernels() -> list of Kernel(name, runs_here, needs), slowest first");
    add_questions(m);
}
