// SPDX-License-Identifier: BSD-2-Clause
// The extension prefix4free._prefix4free, which the package prefix4free
// re-exports: the counter's counts, shards and subtrees, its kernels and the
// exact running sums, from Python, over the C interface. A count runs
// without the GIL; the counting thread takes it back about every quarter
// second to call the progress callable and to let Python see a Ctrl-C.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "python/arguments.hpp"
#include "python/config.hpp"
#include "python/questions.hpp"
#include "prefix4free/prefix4free.h"

namespace py = pybind11;

namespace prefix4free::python {

// None: "auto", the fastest kernel here.
std::optional<std::string> kernel_argument(const py::handle& kernel) {
    if (kernel.is_none()) return std::nullopt;
    if (!py::isinstance<py::str>(kernel))
        throw py::type_error("kernel must be a str or None, not " +
                             std::string(py::str(kernel.get_type().attr("__name__"))));
    const std::string name = kernel.cast<std::string>();
    // A C string ends at its first NUL: "avx2\0junk" would count with avx2.
    if (name.find('\0') != std::string::npos)
        throw py::value_error("no kernel " + std::string(py::repr(kernel)) + ": a kernel name holds no NUL character");
    return name;
}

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

// Any integer-like (operator.index takes it: int, numpy's integers) as a
// long long, those beyond its range at its ends (the messages quote the
// value itself); TypeError for anything else, a bool too, which is no
// count of anything.
long long whole_number(const py::handle& value, const char* name) {
    if (py::isinstance<py::bool_>(value) || !PyIndex_Check(value.ptr()))
        throw py::type_error(std::string(name) + " must be an int, not " +
                             std::string(py::str(value.get_type().attr("__name__"))));
    const py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
    if (!index) throw py::error_already_set();
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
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

// None or 0: every processor this process may use, as in C and C++.
unsigned thread_argument(const py::handle& threads) {
    if (threads.is_none()) return 0;
    const long long v = whole_number(threads, "threads");
    if (v < 0) refuse("threads", threads, "is not a thread count (0 or None: every processor)");
    // The counter's own limit, far below this, is its to say.
    if (v > UINT_MAX) refuse("threads", threads, "is far more than a count takes");
    return unsigned(v);
}

std::uint64_t unsigned_argument(const py::handle& value, const char* name) {
    const long long v = whole_number(value, name);
    if (v < 0) refuse(name, value, "is negative");
    return std::uint64_t(v);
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

py::list list_of(const prefix4free_counts& counts, int last_level) {
    py::list out;
    for (int k = 0; k <= last_level; ++k) out.append(counts.counts[k]);
    return out;
}

py::list count(const py::object& levels, const py::object& threads, const py::object& kernel,
               const py::object& progress, const py::object& shard, const py::object& shards) {
    const int last_level = level_argument(levels);
    Watch watch{progress, std::nullopt};
    if (!progress.is_none() && !PyCallable_Check(progress.ptr()))
        throw py::type_error("progress must be callable or None");
    const std::optional<std::string> kernel_name = kernel_argument(kernel);
    prefix4free_options options;
    prefix4free_default_options(&options);
    options.threads = thread_argument(threads);
    options.kernel = kernel_name ? kernel_name->c_str() : nullptr;
    options.shard = unsigned_argument(shard, "shard");
    options.shards = unsigned_argument(shards, "shards");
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
    return list_of(counts, last_level);
}

py::list count_subtree(const py::object& levels, const py::object& subtree, const py::object& kernel) {
    const int last_level = level_argument(levels);
    const std::uint64_t number = unsigned_argument(subtree, "subtree");
    const std::optional<std::string> kernel_name = kernel_argument(kernel);
    prefix4free_counts counts{};
    prefix4free_status status;
    {
        py::gil_scoped_release unlocked;
        status = prefix4free_count_subtree(last_level, number, kernel_name ? kernel_name->c_str() : nullptr, &counts);
    }
    if (status != PREFIX4FREE_OK) raise_failure(status);
    return list_of(counts, last_level);
}

// The counts of exact_sum, item by item: each an int (not a bool) from 0 to
// 2**64 - 1, and levels 0 and 1 as count returns them (0 and 1), since the
// sum takes level 1 as 1/2 whatever the list says.
std::vector<std::uint64_t> count_list(const py::sequence& items) {
    std::vector<std::uint64_t> counts;
    for (std::size_t j = 0; j < items.size(); ++j) {
        const py::object item = items[j];
        const std::string name = "counts[" + std::to_string(j) + "]";
        if (!py::isinstance<py::int_>(item) || py::isinstance<py::bool_>(item))
            throw py::type_error(name + " must be an int, not " +
                                 std::string(py::str(item.get_type().attr("__name__"))));
        const unsigned long long v = PyLong_AsUnsignedLongLong(item.ptr());
        if (PyErr_Occurred()) {
            PyErr_Clear();
            refuse(name.c_str(), item, "is not a count from 0 to 2**64 - 1");
        }
        if (j <= 1 && v != j)
            refuse(name.c_str(), item, "is not level " + std::to_string(j) + "'s count, " + std::to_string(j) +
                                           ", as count returns it");
        counts.push_back(v);
    }
    return counts;
}

std::string exact_sum(const py::object& items, const py::object& level) {
    if (!py::isinstance<py::sequence>(items) || py::isinstance<py::str>(items) || py::isinstance<py::bytes>(items))
        throw py::type_error("counts must be a list of ints, as count returns it");
    const std::size_t size = py::len(items);
    if (size < 2 || size > PREFIX4FREE_MAX_LEVEL + 1)
        throw py::value_error("counts must hold levels 0 to at most " + std::to_string(PREFIX4FREE_MAX_LEVEL) +
                              ", as count returns them, not " + std::to_string(size) + " values");
    const std::vector<std::uint64_t> counts = count_list(items.cast<py::sequence>());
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

// Each docstring starts with the function's signature and a "--" line, the
// form from which Python makes __text_signature__, so that
// inspect.signature and help() show the real parameters; pybind11's own
// signature line (every parameter an "object") is turned off for that.
PYBIND11_MODULE(_prefix4free, m) {
    using namespace prefix4free::python;
    py::options options;
    options.disable_function_signatures();
    m.doc() = "Counts, level by level, the integers whose every binary prefix is fourth-power-free.";
    m.attr("__version__") = prefix4free_version();
    m.attr("MAX_LEVEL") = PREFIX4FREE_MAX_LEVEL;

    stopped_type = PyErr_NewExceptionWithDoc("prefix4free.Stopped",
                                             "A count that its progress callable stopped by returning a true value.",
                                             nullptr, nullptr);
    if (!stopped_type) throw py::error_already_set();
    m.attr("Stopped") = py::reinterpret_steal<py::object>(stopped_type);

    py::object kernel_type = py::module_::import("collections")
                                 .attr("namedtuple")("Kernel", py::make_tuple("name", "runs_here", "needs"),
                                                     py::arg("module") = "prefix4free");
    m.attr("Kernel") = kernel_type;

    m.def("count", &count, py::arg("levels"), py::arg("threads") = py::none(), py::arg("kernel") = py::none(),
          py::arg("progress") = py::none(), py::arg("shard") = 0, py::arg("shards") = 1,
          "count(levels, threads=None, kernel=None, progress=None, shard=0, shards=1)\n--\n\n"
          "The counts of levels 0 to levels (2 to 63), a list: item k is the count of\n"
          "level k, item 0 is 0 and item 1 is 1. threads: worker threads, None or 0 for\n"
          "every processor; kernel: None or 'auto' (the fastest here) or a name from\n"
          "kernels(). shard of shards: that part of the count alone (the parts of all\n"
          "shards add up to the whole; only shard 0 holds level 1).\n"
          "progress(subtrees_done, subtrees, share_done) is called on this thread about\n"
          "every quarter second; a true answer stops the count and raises Stopped, and\n"
          "what it raises ends the count and comes out of count(). Ctrl-C raises\n"
          "KeyboardInterrupt.");
    m.def("count_subtree", &count_subtree, py::arg("levels"), py::arg("subtree"), py::arg("kernel") = py::none(),
          "count_subtree(levels, subtree, kernel=None)\n--\n\n"
          "Subtree number subtree (0 to subtree_count(levels) - 1) of a count to levels,\n"
          "on this thread: item k is 0 above the split level, the survivors of the\n"
          "subtree's root word at split_level(levels), and the subtree's own counts\n"
          "below it. All subtrees added up give the whole count below the split level.");
    m.def("split_level", [](const py::object& levels) { return prefix4free_split_level(level_argument(levels)); },
          py::arg("levels"),
          "split_level(levels)\n--\n\n"
          "The level whose 64-value words are the subtrees of a count to levels.");
    m.def("subtree_count", [](const py::object& levels) { return prefix4free_subtree_count(level_argument(levels)); },
          py::arg("levels"),
          "subtree_count(levels)\n--\n\n"
          "How many subtrees a count to levels is cut into.");
    m.def("exact_sum", &exact_sum, py::arg("counts"), py::arg("level") = py::none(),
          "exact_sum(counts, level=None)\n--\n\n"
          "1/2 (level 1's term) + the sum of counts[j] / 2**j for 2 <= j <= level\n"
          "(None: the last level of counts), every digit, as a decimal string;\n"
          "fractions.Fraction takes it as is.");
    m.def("kernels", [kernel_type] { return kernels(kernel_type); },
          "kernels()\n--\n\n"
          "The kernels of this build, slowest first, as Kernel(name, runs_here, needs).");
    m.def("fastest_kernel", [] { return std::string(prefix4free_fastest_kernel()); },
          "fastest_kernel()\n--\n\n"
          "The kernel that kernel=None ('auto') picks on this processor.");
    add_questions(m);
}
