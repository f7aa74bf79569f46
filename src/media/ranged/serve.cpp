#include "media/ranged/serve.h"

#include <string>

#include "media/ranged/answer.h"
#include "media/ranged/range_header.h"

namespace quarl::ranged {
namespace {

framework::SchemeResponse failed(std::string_view content_type) {
  return respond(500, content_type, {}, {});
}

framework::SchemeResponse part(const framework::SchemeRequest& request, OpenFile& file,
                               std::string_view content_type, const Plan& plan) {
  const std::uint64_t length = plan.last - plan.first + 1;
  std::string body;
  if (request.method != "HEAD") {
    auto bytes = file.read(plan.first, length);
    if (!bytes) return failed(content_type);
    body = std::move(*bytes);
  }
  return respond(
      206, content_type,
      {{"Content-Range", "bytes " + std::to_string(plan.first) + "-" + std::to_string(plan.last) +
                             "/" + std::to_string(file.size())},
       {"Content-Length", std::to_string(length)}},
      std::move(body));
}

framework::SchemeResponse whole(const framework::SchemeRequest& request, OpenFile& file,
                                std::string_view content_type) {
  std::string body;
  if (request.method != "HEAD" && file.size() > 0) {
    auto bytes = file.read(0, file.size());
    if (!bytes) return failed(content_type);
    body = std::move(*bytes);
  }
  return respond(200, content_type, {{"Content-Length", std::to_string(file.size())}},
                 std::move(body));
}

}  // namespace

framework::SchemeResponse film_answer(const framework::SchemeRequest& request, OpenFile& film,
                                      std::string_view content_type) {
  const Plan plan = film_plan(range_value(request.headers), film.size());
  switch (plan.kind) {
    case Plan::Kind::range: return part(request, film, content_type, plan);
    case Plan::Kind::unsatisfiable: return unsatisfiable(content_type, film.size());
    case Plan::Kind::whole: break;
  }
  if (request.method != "HEAD" && film.size() > FILM_WHOLE_LIMIT) {
    return unsatisfiable(content_type, film.size());
  }
  return whole(request, film, content_type);
}

framework::SchemeResponse recording_answer(const framework::SchemeRequest& request,
                                           OpenFile& recording) {
  constexpr std::string_view wav = "audio/wav";
  const Plan plan = recording_plan(range_value(request.headers), recording.size());
  if (plan.kind == Plan::Kind::range) return part(request, recording, wav, plan);
  return whole(request, recording, wav);
}

}  // namespace quarl::ranged
