#pragma once
// The update state: the page bundle the `ota` scheme serves, the update gate
// and the cached manifest of the embedded page. Its contents come with the
// over-the-air updates; for now it is only the type the update commands look
// up.

namespace quarl::ota {

struct OtaState {};

}  // namespace quarl::ota
