/*
 * Gives GStreamer a byte source for the application's own schemes, fed by messages to the window.
 * GStreamer's base class asks for buffers on the streaming thread; an offset outside the kept
 * piece makes an Ask, which the main thread sends while the streaming thread sleeps until a reply
 * or a flush. The mapped body of the answer becomes the new piece, and buffers are copied out of
 * it. State is shared between threads under its mutex, which is taken before an Ask's wherever
 * both are held. Reads need a page set beforehand.
 */
#include "framework/webkit/page_extension/media_source.h"

#include <gio/gunixfdlist.h>
#include <gst/base/gstbasesrc.h>
#include <gst/gst.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "framework/webkit/media_message.h"
#include "framework/webkit/sealed_text.h"

namespace quarl::framework::webkit {
namespace {

// Main thread only: the engine's page objects live there.
WebKitWebPage* current_page = nullptr;

// The schemes the source reads, as GStreamer asks for them: a list ending
// in null, set once before the source is registered and kept for good.
std::vector<std::string> media_scheme_names;
// The entries point into the strings of media_scheme_names, so that vector must not change once
// this one is filled.
std::vector<const gchar*> media_protocols;

// One read asked of the window: made on the streaming thread, sent and
// answered on the main thread. The streaming thread waits for it unless a
// flush lets it go first; then the answer, when it comes, is dropped.
struct Ask {
  std::string uri;
  std::string range;
  // Guards `done` and `abandoned`. The answer's fields are written without it on the main thread,
  // which is sound only because they are read after `done` was seen set under this lock.
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  bool abandoned = false;
  // The answer.
  guint status = 0;
  std::string content_range;
  std::shared_ptr<SealedView> body;
  std::string failure;  // why no answer came
};

// Must come after the last write to the answer: once `done` is set, the streaming thread may read
// every field.
void settle(const std::shared_ptr<Ask>& ask) {
  std::lock_guard lock(ask->mutex);
  ask->done = true;
  ask->changed.notify_all();
}

void replied(GObject* source, GAsyncResult* result, gpointer data) {
  // Owns the heap copy of the shared pointer that send made, so it is freed on return. It also
  // keeps the Ask alive when the streaming thread has already left after a flush.
  std::unique_ptr<std::shared_ptr<Ask>> held(static_cast<std::shared_ptr<Ask>*>(data));
  Ask& ask = **held;
  GError* error = nullptr;
  WebKitUserMessage* reply =
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
  GVariant* parameters = reply != nullptr ? webkit_user_message_get_parameters(reply) : nullptr;
  if (parameters == nullptr ||
      !g_variant_is_of_type(parameters, G_VARIANT_TYPE(MEDIA_REPLY_PARAMETERS))) {
    ask.failure = error != nullptr ? error->message : "the window gave no answer";
  } else {
    const char* content_range = nullptr;
    g_variant_get(parameters, "(u&s)", &ask.status, &content_range);
    // Copied because "&s" only borrows the text from the reply, which is released below.
    ask.content_range = content_range;
    GUnixFDList* fds = webkit_user_message_get_fd_list(reply);
    // Without a descriptor the body stays null, which fetch counts as zero bytes, not as a
    // failure.
    if (fds != nullptr && g_unix_fd_list_get_length(fds) == 1) {
      const int fd = g_unix_fd_list_get(fds, 0, nullptr);  // a duplicate, ours to close
      auto view = fd >= 0 ? map_sealed(fd) : std::unexpected(std::string("no descriptor"));
      if (fd >= 0) close(fd);
      if (view) {
        ask.body = std::make_shared<SealedView>(std::move(*view));
      } else {
        ask.failure = view.error();
      }
    }
  }
  if (reply != nullptr) g_object_unref(reply);
  if (error != nullptr) g_error_free(error);
  settle(*held);
}

gboolean send(gpointer data) {
  auto ask = *static_cast<std::shared_ptr<Ask>*>(data);
  // The weak pointer is null once the page is gone. The Ask must be settled even then, or the
  // streaming thread would wait until a flush.
  if (current_page == nullptr) {
    ask->failure = "no page to read through";
    settle(ask);
    return G_SOURCE_REMOVE;
  }
  WebKitUserMessage* message = webkit_user_message_new(
      MEDIA_MESSAGE, g_variant_new(MEDIA_PARAMETERS, ask->uri.c_str(), ask->range.c_str()));
  // The reply comes later, when fetch's own heap copy may be freed, so replied gets one of its own
  // to delete.
  webkit_web_page_send_message_to_view(current_page, message, nullptr, replied,
                                       new std::shared_ptr<Ask>(ask));
  return G_SOURCE_REMOVE;
}

// One answered piece of the file: its bytes from `first` on.
struct Piece {
  std::uint64_t first = 0;
  std::shared_ptr<SealedView> body;
  // One past the last byte: a piece from 1000 with 500 bytes ends at 1500. Without a body the end
  // equals `first`, so the piece covers nothing.
  std::uint64_t end() const { return first + (body ? body->text().size() : 0); }
};

struct State {
  std::mutex mutex;
  std::string uri;
  bool flushing = false;
  std::shared_ptr<Ask> waiting;
  // Unknown until the first good answer; a new address clears it, a stop does not.
  std::optional<std::uint64_t> size;
  Piece piece;
};

struct MediaSrc {
  GstBaseSrc parent;
  // GObject allocates the instance as plain memory and runs no C++ constructors, so the members
  // that need them live in a separate State, made in media_src_init and deleted in
  // media_src_finalize.
  State* state;
};

struct MediaSrcClass {
  GstBaseSrcClass parent_class;
};

GType media_src_get_type();
void media_src_uri_init(gpointer iface, gpointer);

G_DEFINE_TYPE_WITH_CODE(MediaSrc, media_src, GST_TYPE_BASE_SRC,
                        G_IMPLEMENT_INTERFACE(GST_TYPE_URI_HANDLER, media_src_uri_init))

State& state_of(GstBaseSrc* src) { return *reinterpret_cast<MediaSrc*>(src)->state; }

// "bytes <first>-<last>/<total>" with plain digits; nothing else.
bool read_content_range(const std::string& text, std::uint64_t& first, std::uint64_t& last,
                        std::uint64_t& total) {
  // "bytes 100-199/1000" gives 100, 199 and 1000. %n stores how many characters were used, so
  // trailing text is refused, as is "bytes 100-199/199", whose last byte would lie beyond the end.
  unsigned long long a = 0, b = 0, t = 0;
  int used = 0;
  if (std::sscanf(text.c_str(), "bytes %llu-%llu/%llu%n", &a, &b, &t, &used) != 3 ||
      static_cast<std::size_t>(used) != text.size() || b < a || b >= t)
    return false;
  first = a;
  last = b;
  total = t;
  return true;
}

// Asks the window for the bytes from `offset` on, waiting for the answer;
// the handler decides how many come. GST_FLOW_OK with the state's piece and
// size set, or why not.
GstFlowReturn fetch(GstBaseSrc* src, std::uint64_t offset) {
  State& state = state_of(src);
  auto ask = std::make_shared<Ask>();
  // Open-ended: offset 4096 asks for "bytes=4096-".
  ask->range = "bytes=" + std::to_string(offset) + "-";
  {
    // Checking for a flush and registering the Ask happen under one lock. Otherwise a flush could
    // fall between them, find nothing to wake, and leave this thread waiting.
    std::lock_guard lock(state.mutex);
    if (state.flushing) return GST_FLOW_FLUSHING;
    ask->uri = state.uri;
    state.waiting = ask;
  }
  // The null context is the main thread's default one. The heap copy of the pointer belongs to the
  // source made here, and the last function frees it after send has run.
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT, send, new std::shared_ptr<Ask>(ask),
      [](gpointer data) { delete static_cast<std::shared_ptr<Ask>*>(data); });
  {
    std::unique_lock lock(ask->mutex);
    // The condition is tested before sleeping, so an answer that arrived already is not missed.
    ask->changed.wait(lock, [&] { return ask->done || ask->abandoned; });
  }
  std::lock_guard lock(state.mutex);
  state.waiting.reset();
  std::lock_guard answer(ask->mutex);
  // A flush counts only if no answer came; one that was settled in time is still used.
  if (!ask->done) return GST_FLOW_FLUSHING;
  if (!ask->failure.empty()) {
    GST_ELEMENT_ERROR(src, RESOURCE, READ, ("The window did not answer a read."),
                      ("%s", ask->failure.c_str()));
    return GST_FLOW_ERROR;
  }
  const std::size_t length = ask->body ? ask->body->text().size() : 0;
  std::uint64_t first = 0, last = 0, total = 0;
  // A 200 carries the whole file, so `first` stays 0 and the body's length is the total. A 206
  // must agree with its body: "bytes 1000-1499/5000" is accepted only with exactly 500 bytes.
  if (ask->status == 200) {
    total = length;
  } else if (ask->status == 206 && read_content_range(ask->content_range, first, last, total) &&
             last - first + 1 == length) {
  } else {
    GST_ELEMENT_ERROR(src, RESOURCE, READ, ("The file could not be read."),
                      ("status %u, Content-Range \"%s\"", ask->status, ask->content_range.c_str()));
    return GST_FLOW_ERROR;
  }
  // Noted before the size is set, so the duration is announced once per address and not with each
  // piece.
  const bool learnt = !state.size.has_value();
  state.size = total;
  state.piece = Piece{first, ask->body};
  if (learnt) {
    // The base class asks for the size only at its start, before any read
    // could tell it; from here on it knows where the file ends.
    GST_OBJECT_LOCK(src);
    src->segment.duration = static_cast<gint64>(total);
    GST_OBJECT_UNLOCK(src);
    gst_element_post_message(GST_ELEMENT(src), gst_message_new_duration_changed(GST_OBJECT(src)));
  }
  return GST_FLOW_OK;
}

GstFlowReturn media_src_create(GstBaseSrc* src, guint64 offset, guint length, GstBuffer** out) {
  State& state = state_of(src);
  // Takes the state's lock itself, as fetch does, and the mutex is not recursive; neither may be
  // called while it is held. That is why the checks below sit in scopes of their own.
  auto covered = [&] {
    std::lock_guard lock(state.mutex);
    return state.piece.body && offset >= state.piece.first && offset < state.piece.end();
  };
  {
    std::lock_guard lock(state.mutex);
    if (state.size && offset >= *state.size) return GST_FLOW_EOS;
  }
  if (!covered()) {
    if (GstFlowReturn r = fetch(src, offset); r != GST_FLOW_OK) return r;
    std::lock_guard lock(state.mutex);
    // The first answer may be what reveals the size: an offset of 500 in a file of 300 bytes is
    // the end, not an error.
    if (offset >= *state.size) return GST_FLOW_EOS;
  }
  std::lock_guard lock(state.mutex);
  const Piece& piece = state.piece;
  // Tested again because the lock was released since the last look, and because the handler may
  // have answered with a range that misses the offset.
  if (!piece.body || offset < piece.first || offset >= piece.end()) {
    GST_ELEMENT_ERROR(src, RESOURCE, READ, ("The file could not be read."),
                      ("the answer did not hold offset %" G_GUINT64_FORMAT, offset));
    return GST_FLOW_ERROR;
  }
  // A buffer may be shorter than asked: with a piece from 1000 to 1500, offset 1400 and length
  // 4096 give 100 bytes, and the next call goes on from 1500.
  const auto n = static_cast<gsize>(std::min<std::uint64_t>(length, piece.end() - offset));
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, n, nullptr);
  // The bytes are copied, so the buffer stays valid after the piece is replaced and its file
  // unmapped.
  gst_buffer_fill(buffer, 0, piece.body->text().data() + (offset - piece.first), n);
  *out = buffer;
  return GST_FLOW_OK;
}

// Never waits: the engine asks this on its main thread too, which is the
// one that sends the reads. Known once the first read was answered.
gboolean media_src_get_size(GstBaseSrc* src, guint64* size) {
  State& state = state_of(src);
  std::lock_guard lock(state.mutex);
  if (!state.size) return FALSE;
  *size = *state.size;
  return TRUE;
}

// Any offset can be reached, since a read outside the piece sends a request from its own offset.
gboolean media_src_is_seekable(GstBaseSrc*) { return TRUE; }

// The base class calls this from another thread to get create out of its wait. `flushing` turns
// away later reads, and `abandoned` wakes the one in progress.
gboolean media_src_unlock(GstBaseSrc* src) {
  State& state = state_of(src);
  std::lock_guard lock(state.mutex);
  state.flushing = true;
  if (state.waiting) {
    std::lock_guard ask(state.waiting->mutex);
    state.waiting->abandoned = true;
    state.waiting->changed.notify_all();
  }
  return TRUE;
}

// Ends the flush; until then fetch returns GST_FLOW_FLUSHING without asking the window.
gboolean media_src_unlock_stop(GstBaseSrc* src) {
  State& state = state_of(src);
  std::lock_guard lock(state.mutex);
  state.flushing = false;
  return TRUE;
}

gboolean media_src_stop(GstBaseSrc* src) {
  State& state = state_of(src);
  std::lock_guard lock(state.mutex);
  // Lets go of the mapped answer, while the address and size stay for a restart.
  state.piece = Piece{};
  return TRUE;
}

// Pushed only: the size comes with the first answer, and a pull would ask
// for it before any read.
gboolean media_src_query(GstBaseSrc* src, GstQuery* query) {
  if (GST_QUERY_TYPE(query) == GST_QUERY_SCHEDULING) {
    // Reads of at least 1 byte, with no upper limit and no alignment.
    gst_query_set_scheduling(query, GST_SCHEDULING_FLAG_SEQUENTIAL, 1, -1, 0);
    gst_query_add_scheduling_mode(query, GST_PAD_MODE_PUSH);
    return TRUE;
  }
  return GST_BASE_SRC_CLASS(media_src_parent_class)->query(src, query);
}

// The state goes first, because the parent's finalize must still run and the instance is not to be
// used after it.
void media_src_finalize(GObject* object) {
  delete reinterpret_cast<MediaSrc*>(object)->state;
  G_OBJECT_CLASS(media_src_parent_class)->finalize(object);
}

void media_src_class_init(MediaSrcClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = media_src_finalize;
  auto* element = GST_ELEMENT_CLASS(klass);
  static GstStaticPadTemplate src_template =
      GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);
  gst_element_class_add_static_pad_template(element, &src_template);
  gst_element_class_set_static_metadata(element, "Quarl media source", "Source/File",
                                        "Reads the application's films and recordings through "
                                        "the window",
                                        "Quarl");
  auto* base = GST_BASE_SRC_CLASS(klass);
  base->create = media_src_create;
  base->get_size = media_src_get_size;
  base->is_seekable = media_src_is_seekable;
  base->unlock = media_src_unlock;
  base->unlock_stop = media_src_unlock_stop;
  base->stop = media_src_stop;
  base->query = media_src_query;
}

void media_src_init(MediaSrc* self) {
  self->state = new State();
  // Makes the offsets passed to create byte positions, which is what the Range header needs.
  gst_base_src_set_format(GST_BASE_SRC(self), GST_FORMAT_BYTES);
}

GstURIType uri_type(GType) { return GST_URI_SRC; }

const gchar* const* uri_protocols(GType) { return media_protocols.data(); }

// The caller gets its own copy to free, or null while no address is set.
gchar* uri_get(GstURIHandler* handler) {
  State& state = state_of(GST_BASE_SRC(handler));
  std::lock_guard lock(state.mutex);
  return state.uri.empty() ? nullptr : g_strdup(state.uri.c_str());
}

gboolean uri_set(GstURIHandler* handler, const gchar* uri, GError** error) {
  // Refused in PAUSED and PLAYING, when the streaming thread may be reading.
  if (GST_STATE(handler) > GST_STATE_READY) {
    g_set_error(error, GST_URI_ERROR, GST_URI_ERROR_BAD_STATE,
                "the address cannot change while the source runs");
    return FALSE;
  }
  State& state = state_of(GST_BASE_SRC(handler));
  std::lock_guard lock(state.mutex);
  state.uri = uri != nullptr ? uri : "";
  // Size and piece belong to the old address; kept, they would serve its bytes under the new one.
  state.size.reset();
  state.piece = Piece{};
  return TRUE;
}

void media_src_uri_init(gpointer iface, gpointer) {
  auto* handler = static_cast<GstURIHandlerInterface*>(iface);
  handler->get_type = uri_type;
  handler->get_protocols = uri_protocols;
  handler->get_uri = uri_get;
  handler->set_uri = uri_set;
}

}  // namespace

void register_media_source(const std::vector<std::string>& schemes) {
  // A static initialiser runs once per process, so the first call decides: later calls change
  // nothing, even with other schemes or after a failure.
  static const bool registered = [&schemes] {
    if (schemes.empty()) return false;
    media_scheme_names = schemes;
    // Done only after the names are all in place, as a growing vector could move the strings these
    // pointers refer to.
    for (const auto& name : media_scheme_names) media_protocols.push_back(name.c_str());
    media_protocols.push_back(nullptr);
    GError* error = nullptr;
    if (!gst_init_check(nullptr, nullptr, &error)) {
      g_warning("[quarl] GStreamer did not start: %s", error != nullptr ? error->message : "");
      if (error != nullptr) g_error_free(error);
      return false;
    }
    // The rank above primary makes GStreamer prefer this element to ordinary sources that claim
    // the same scheme.
    return gst_element_register(nullptr, "quarlmediasrc", GST_RANK_PRIMARY + 100,
                                media_src_get_type()) != FALSE;
  }();
  (void)registered;
}

void media_source_use_page(WebKitWebPage* page) {
  // The old page's weak pointer has to go first: it refers to the same variable, so that page's
  // end would otherwise clear the new one. Reads go through the page set last.
  if (current_page != nullptr)
    g_object_remove_weak_pointer(G_OBJECT(current_page),
                                 reinterpret_cast<gpointer*>(&current_page));
  current_page = page;
  g_object_add_weak_pointer(G_OBJECT(page), reinterpret_cast<gpointer*>(&current_page));
}

}  // namespace quarl::framework::webkit
