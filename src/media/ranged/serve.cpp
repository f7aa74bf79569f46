/*
 * Answers a request in two steps: the film or recording rules turn the Range header and the file's
 * size into a Plan, then `part` or `whole` reads the bytes that plan names and builds the headers.
 * The body is read in full before any response is made, so a failed read can still become a 500
 * instead of a 200 or 206 cut short. HEAD skips the reading but still states the length.
 */
#include "media/ranged/serve.h"

#include <string>

#include "media/ranged/answer.h"
#include "media/ranged/range_header.h"
#include "media/ranged/read_file.h"

namespace quarl::ranged {
namespace {

framework::SchemeResponse failed(std::string_view content_type) {
  return respond(500, content_type, {}, {});
}

framework::SchemeResponse part(const framework::SchemeRequest& request, files::Input& file,
                               std::string_view content_type, const Plan& plan) {
  // Both ends are inclusive, hence the + 1: first 0 and last 1023 make 1024 bytes.
  const std::uint64_t length = plan.last - plan.first + 1;
  std::string body;
  if (request.method != "HEAD") {
    auto bytes = read_exact(file, plan.first, length);
    if (!bytes) return failed(content_type);
    body = std::move(*bytes);
  }
  return respond(
      206, content_type,
      {{"Content-Range", "bytes " + std::to_string(plan.first) + "-" + std::to_string(plan.last) +
                             "/" + std::to_string(file.stat().size)},
       {"Content-Length", std::to_string(length)}},
      std::move(body));
}

framework::SchemeResponse whole(const framework::SchemeRequest& request, files::Input& file,
                                std::string_view content_type) {
  std::string body;
  // An empty file has nothing to read and is answered 200 with length 0.
  if (request.method != "HEAD" && file.stat().size > 0) {
    auto bytes = read_exact(file, 0, file.stat().size);
    if (!bytes) return failed(content_type);
    body = std::move(*bytes);
  }
  return respond(200, content_type, {{"Content-Length", std::to_string(file.stat().size)}},
                 std::move(body));
}

}  // namespace

framework::SchemeResponse film_answer(const framework::SchemeRequest& request, files::Input& film,
                                      std::string_view content_type) {
  const Plan plan = film_plan(range_value(request.headers), film.stat().size);
  switch (plan.kind) {
    case Plan::Kind::range: return part(request, film, content_type, plan);
    case Plan::Kind::unsatisfiable: return unsatisfiable(content_type, film.stat().size);
    case Plan::Kind::whole: break;
  }
  // A film of 8,388,608 bytes still goes whole; one byte more is answered 416 unless a range was
  // planned. HEAD carries no body, so it gets 200 and the full length at any size.
  if (request.method != "HEAD" && film.stat().size > FILM_WHOLE_LIMIT) {
    return unsatisfiable(content_type, film.stat().size);
  }
  return whole(request, film, content_type);
}

framework::SchemeResponse recording_answer(const framework::SchemeRequest& request,
                                           files::Input& recording) {
  constexpr std::string_view wav = "audio/wav";
  const Plan plan = recording_plan(range_value(request.headers), recording.stat().size);
  // Recordings have no refusal, so whatever is not a range is sent whole.
  if (plan.kind == Plan::Kind::range) return part(request, recording, wav, plan);
  return whole(request, recording, wav);
}

}  // namespace quarl::ranged
