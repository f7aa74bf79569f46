#pragma once
// Deep links to the page. The deep-link plugin reports the links the
// application was opened with and raises "deep-link://new-url" for those
// that arrive while it runs (from a later launch by the same user); they
// wait in `Waiting` until the page takes them with links_take, and
// "quarl://link" (payload null) tells the page that some are waiting. The
// page may not be listening yet when a link arrives, so the event carries
// none of them.
//
// A link is kept as its address's normal form (url/url.h), so one address
// written two ways is the same link to the page.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.h"
#include "app/links/waiting.h"
#include "process/emit.h"

namespace quarl::links {

inline constexpr std::string_view LINK_EVENT = "quarl://link";

// Registers `Waiting`, takes in the links the application was opened with,
// and listens for the ones that arrive later. Once, from the setup step.
// Never fails: a plugin that cannot say how the application was opened is
// taken to have been opened without a link.
void install(const framework::App& app);

// Appends `links` to those in `waiting`, in order, and tells the page
// through `emit`; nothing for an empty list. A failed emit leaves the links
// for the next take.
void receive(Waiting& waiting, const process::Emit& emit, std::vector<std::string> links);

// The links of a "deep-link://new-url" payload, each in its normal form;
// none unless the payload is a JSON array of strings that are all
// addresses.
std::optional<std::vector<std::string>> read_new_url(std::string_view payload);

// The command: every waiting link in arrival order, leaving none.
std::vector<std::string> links_take(Waiting& waiting);

}  // namespace quarl::links
