// Where a pipeline logs: one file for the program and all its workers, "generation-<time>.log"
// in the working directory (standard error off Linux), from info up. Each line is one write to a
// file opened for appending, so lines of several processes never mix and no thread is needed,
// which a forked worker would not have.
#pragma once

#include <string>
#include <string_view>

namespace halvo::procgraph {

/// Replaces the log's sink, once in a process; later calls do nothing. The first Procgraph
/// calls it, so a program that never builds one keeps its own sinks.
void setUpPipelineLog();

/// From now on this process's lines carry `name` where they carry the process's name: a worker
/// calls it with its own name ("NetworkMode.Worker:2.0") as it starts. Until then a line carries
/// the name the system gives the process.
void nameThisProcess(std::string name);

/// The bare name of the function in a compiler's signature: "setupTopology" for
/// "void halvo::procgraph::Procgraph::setupTopology()", also inside an anonymous namespace, and
/// for a lambda written in it.
std::string_view functionName(std::string_view signature);

}  // namespace halvo::procgraph
