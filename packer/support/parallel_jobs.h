// Numbered jobs shared out among a few threads, each thread with state of
// its own: the frames of the framed writer, the measurements of the frame
// planning.
#pragma once

#include <stddef.h>

#include <functional>

// A thread's job runner: called with each job number that the thread takes.
using JobRunner = std::function<void(size_t job)>;

// Runs jobs 0 to jobs - 1 on min(threads, jobs) threads (at least one);
// each thread first calls startThread for its own runner (its buffers and
// contexts), then takes the next job number until none is left. While they
// run, waiting is called every 50 ms on the calling thread (progress). The
// first exception thrown on any thread is thrown again here once every
// thread has ended; the others stop before their next job.
void runJobs(size_t jobs, int threads, const std::function<JobRunner()>& startThread,
             const std::function<void()>& waiting);
