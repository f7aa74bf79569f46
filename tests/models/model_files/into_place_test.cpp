/*
 * Pins into_place_error: a move that succeeded gives nothing, and a failed one gives a sentence
 * with the part file's path and the system's error text, here for EXDEV, a rename across file
 * systems.
 */
#include "models/model_files/into_place.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "files/error.h"

namespace quarl::model_files {
namespace {

TEST(IntoPlaceError, NothingForSuccessAndTheSentenceOtherwise) {
  EXPECT_FALSE(into_place_error(files::Result<void>{}, "/m/a.part"));
  files::Result<void> failed = std::unexpected(files::os_error(EXDEV));
  EXPECT_EQ(into_place_error(failed, "/m/a.part"),
            "cannot move /m/a.part into place: " + files::os_error_text(EXDEV));
}

}  // namespace
}  // namespace quarl::model_files
