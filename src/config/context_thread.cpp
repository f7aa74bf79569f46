/*
 * Runs the context builder on a separate thread whose stack size the caller chooses, and blocks
 * until it is done. A Job on the caller's stack carries the inputs in and the result out. Failures
 * to start the thread and failures of the build come back as errors with different texts.
 */
#include "config/context_thread.h"

#include <pthread.h>

#include <exception>
#include <optional>
#include <utility>

namespace quarl::config {
namespace {

constexpr const char* CANNOT_START = "unable to create thread with 8MiB stack";

struct Job {
  EmbeddedFiles assets;
  ContextBuilder build;
  std::optional<std::expected<GeneratedContext, std::string>> result;
};

void* run_job(void* arg) {
  auto* job = static_cast<Job*>(arg);
  // Linux limits a thread name to 15 characters plus the terminator; "quarl-context" has 13.
  pthread_setname_np(pthread_self(), CONTEXT_THREAD_NAME);
  // Nothing may unwind out of a thread's entry.
  try {
    auto built = job->build(std::move(job->assets));
    if (built) {
      job->result.emplace(std::move(*built));
    } else {
      job->result.emplace(std::unexpected(built.error()));
    }
  } catch (const std::exception& e) {
    job->result.emplace(std::unexpected(std::string(e.what())));
  } catch (...) {
    job->result.emplace(std::unexpected(std::string("unknown exception")));
  }
  return nullptr;
}

}  // namespace

std::expected<GeneratedContext, std::string> build_context_on_thread(EmbeddedFiles assets,
                                                                     ContextBuilder build,
                                                                     std::size_t stack_bytes) {
  Job job{std::move(assets), std::move(build), std::nullopt};
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return std::unexpected(std::string(CANNOT_START));
  pthread_t thread;
  // A stack size the system refuses, such as one below its minimum, stops here before any thread
  // is created.
  bool started = pthread_attr_setstacksize(&attr, stack_bytes) == 0 &&
                 pthread_create(&thread, &attr, run_job, &job) == 0;
  pthread_attr_destroy(&attr);
  if (!started) return std::unexpected(std::string(CANNOT_START));
  // The thread works on `job` in this stack frame, so the join must come before the result is read
  // or the function returns.
  pthread_join(thread, nullptr);

  // Two layers are tested: the optional says whether the thread stored anything, the expected
  // inside it whether the build succeeded.
  if (!job.result || !*job.result) {
    std::string cause = job.result ? job.result->error() : "no result";
    return std::unexpected("the generated context failed during its creation: " + cause);
  }
  return std::move(**job.result);
}

}  // namespace quarl::config
