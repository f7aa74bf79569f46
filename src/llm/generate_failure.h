#pragma once
// The failure of a step of a run, worded as the page shows it.

#include <string>
#include <utility>

#include "llm/job.h"

namespace quarl::llm::generate {

inline GenerateError fail(std::string sentence) {
  return GenerateError::failure(std::move(sentence));
}

}  // namespace quarl::llm::generate
