#pragma once
// Whom update documents are trusted from: the public keys and the two
// signing contexts a signature is checked with. The program's own is
// compiled in and nothing changes it at run time (no setting, no file);
// tests hand their own to the update state they make.

#include <string>

namespace quarl::ota {

struct Trust {
  std::string keys;              // the trusted-key text (see fetch.h)
  std::string manifest_context;  // put before a manifest's bytes when signed
  std::string package_context;   // put before a package description's bytes
  // One more trusted TLS root (PEM) for the update clients, so that tests
  // can serve updates over loopback HTTPS. Empty in the program's own: it
  // changes which servers answer, never which documents are trusted.
  std::string extra_root_pem;
};

// The compiled-in keys and the two contexts of fetch.h.
const Trust& compiled_trust();

}  // namespace quarl::ota
