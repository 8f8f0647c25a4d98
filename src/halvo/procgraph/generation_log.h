// Where a pipeline logs: one file for the program and all its workers, "generation-<time>.log"
// in the working directory (standard error off Linux), from info up. Each line is one write to a
// file opened for appending, so lines of several processes never mix and no thread is needed,
// which a forked worker would not have.
#pragma once

namespace halvo::procgraph {

/// Replaces the log's sink, once in a process; later calls do nothing. The first Procgraph
/// calls it, so a program that never builds one keeps its own sinks.
void setUpPipelineLog();

}  // namespace halvo::procgraph
