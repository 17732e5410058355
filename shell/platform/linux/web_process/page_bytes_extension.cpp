// The module's side roads, used when the program asks for them. Program to page: hands a long
// list of channel announcements to the page's bridge as values read from its JSON text, and bytes
// (a channel message's, or a command's large answer) as an ArrayBuffer or a large JSON answer as
// one string, read from a file that came with the message (a memory file, or for a file a page
// reads, that file itself, opened for reading only), so that they reach the page without passing
// through a script text or a response's small chunks. Replies to each message, so that the program
// knows it arrived (and falls back to its other road when it did not). Page to program: carries a
// large command body beside its request (below).

#include "shell/platform/linux/web_process/side_roads.h"

#include <cerrno>
#include <optional>

#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "shell/platform/linux/gobject_ref.h"

namespace {

using shell::linux_gtk::adopt;
using shell::linux_gtk::GBytesRef;
using shell::linux_gtk::GObjectRef;
using shell::linux_gtk::GOwned;

constexpr const char* k_channel_bytes = "pelsor-channel-bytes";
constexpr const char* k_answer = "pelsor-answer";
constexpr const char* k_channel_list = "pelsor-channel-list";

constexpr gsize k_huge_page = 2 * 1024 * 1024;
constexpr gsize k_huge_advice_from = 4 * k_huge_page;

// Asks for huge pages for the whole huge pages inside [data, data + size): only a hint.
void advise_huge_pages(void* data, gsize size) {
  auto* const start = static_cast<char*>(data);
  const auto address = reinterpret_cast<guintptr>(start);
  const auto begin = (address + k_huge_page - 1) & ~(k_huge_page - 1);
  const auto end = (address + size) & ~(k_huge_page - 1);
  if (end > begin) ::madvise(start + (begin - address), end - begin, MADV_HUGEPAGE);
}

// Reads the first `size` bytes of the file `fd` into `target`; false when the file ends sooner.
bool read_file_into(int fd, void* target, gsize size) {
  gsize done = 0;
  while (done < size) {
    ssize_t got = ::pread(fd, static_cast<char*>(target) + done, size - done, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<gsize>(got);
  }
  return true;
}

// The length of the memory file; -1 when it cannot be told.
gssize file_size(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return -1;
  return static_cast<gssize>(status.st_size);
}

// An ArrayBuffer holding the file's first `size` bytes, read straight into it; null when the file
// cannot be read or ends sooner. Made by the engine: a buffer over memory of our own would need the
// engine's caged heap switched off, which the web process forbids.
JSCValue* array_buffer_of(JSCContext* context, int fd, gssize size) {
  if (size < 0) return nullptr;
  auto array = adopt(jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, static_cast<gsize>(size)));
  gsize length = 0;
  void* target = jsc_value_typed_array_get_data(array.get(), &length);
  // The engine gives fresh memory that no page backs yet: huge pages make filling it a few faults
  // rather than one per small page, which on virtual machines is most of the time a copy takes.
  if (target != nullptr && length >= k_huge_advice_from) advise_huge_pages(target, length);
  if (size > 0 && (target == nullptr || length != static_cast<gsize>(size) ||
                   !read_file_into(fd, target, static_cast<gsize>(size)))) {
    return nullptr;
  }
  return jsc_value_typed_array_get_buffer(array.get());
}

// The first `size` bytes of a sealed memory file, mapped for reading; null when the file is not
// one or is shorter. Nobody can shorten a file sealed so, so no read of the mapping runs past the
// file's end; its pages are the file's own, mapped without a fault for each.
GBytes* sealed_file_bytes(int fd, gsize size) {
  const int seals = ::fcntl(fd, F_GET_SEALS);
  const gssize length = file_size(fd);
  if (seals < 0 || (seals & F_SEAL_SHRINK) == 0 || length < 0 || static_cast<gsize>(length) < size || size == 0) {
    return nullptr;
  }
  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  if (mapped == MAP_FAILED) return nullptr;
  struct Mapping {
    void* data;
    gsize size;
  };
  auto* mapping = new Mapping{mapped, size};
  return g_bytes_new_with_free_func(
      mapped, size,
      [](gpointer data) {
        auto* held = static_cast<Mapping*>(data);
        ::munmap(held->data, held->size);
        delete held;
      },
      mapping);
}

// A string of the file's first `size` bytes, UTF-8 text; null when the file cannot be read or ends
// sooner. A sealed memory file is read through a mapping, any other file into a buffer first.
JSCValue* string_of(JSCContext* context, int fd, gssize size) {
  if (size < 0) return nullptr;
  if (auto mapped = GBytesRef::adopt(sealed_file_bytes(fd, static_cast<gsize>(size)))) {
    return jsc_value_new_string_from_bytes(context, mapped.get());
  }
  auto text = GOwned<char, g_free>::adopt(static_cast<char*>(g_try_malloc(static_cast<gsize>(size) + 1)));
  if (!text || !read_file_into(fd, text.get(), static_cast<gsize>(size))) return nullptr;
  auto bytes = GBytesRef::adopt(g_bytes_new_take(text.release(), static_cast<gsize>(size)));
  return jsc_value_new_string_from_bytes(context, bytes.get());
}

// Calls window.__PELSOR_IPC__[name]([first, [second, ]]value) in the page's main frame, the value
// made by `make`. Without a bridge there, nothing is called and the result is false; otherwise it
// is whether the call gave true (`need_true`) or simply ran.
template <typename Make>
bool call_bridge(WebKitWebPage* page, const char* name, std::optional<double> first, std::optional<double> second,
                 Make make, bool need_true) {
  // Deprecated in this engine version without a replacement for reaching the page's own world.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  WebKitFrame* frame = webkit_web_page_get_main_frame(page);
  G_GNUC_END_IGNORE_DEPRECATIONS
  auto context = adopt(webkit_frame_get_js_context(frame));
  if (!context) return false;
  bool handed = false;
  auto ipc = adopt(jsc_context_get_value(context.get(), "__PELSOR_IPC__"));
  if (jsc_value_is_object(ipc.get())) {
    auto deliver = adopt(jsc_value_object_get_property(ipc.get(), name));
    auto value = adopt(jsc_value_is_function(deliver.get()) ? make(context.get()) : nullptr);
    if (value) {
      GObjectRef<JSCValue> result;
      if (!first) {
        result = adopt(jsc_value_function_call(deliver.get(), JSC_TYPE_VALUE, value.get(), G_TYPE_NONE));
      } else if (second) {
        result = adopt(jsc_value_function_call(deliver.get(), G_TYPE_DOUBLE, *first, G_TYPE_DOUBLE, *second,
                                               JSC_TYPE_VALUE, value.get(), G_TYPE_NONE));
      } else {
        result = adopt(
            jsc_value_function_call(deliver.get(), G_TYPE_DOUBLE, *first, JSC_TYPE_VALUE, value.get(), G_TYPE_NONE));
      }
      handed = !need_true || (result && jsc_value_is_boolean(result.get()) && jsc_value_to_boolean(result.get()));
    }
  }
  jsc_context_clear_exception(context.get());
  return handed;
}

// The memory file that came with the message as its handle `at`; -1 when there is none.
int file_at(WebKitUserMessage* message, GVariant* parameters, gsize at) {
  GUnixFDList* files = webkit_user_message_get_fd_list(message);
  gint32 handle = -1;
  g_variant_get_child(parameters, at, "h", &handle);
  if (files == nullptr || handle < 0 || handle >= g_unix_fd_list_get_length(files)) return -1;
  return g_unix_fd_list_get(files, handle, nullptr);  // a descriptor of our own
}

gboolean on_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  const char* name = webkit_user_message_get_name(message);
  GVariant* parameters = webkit_user_message_get_parameters(message);
  bool handed = false;
  if (g_strcmp0(name, k_channel_bytes) == 0) {
    // __channel(channel, index, buffer)
    if (parameters != nullptr && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(tth)"))) {
      guint64 channel = 0;
      guint64 index = 0;
      g_variant_get_child(parameters, 0, "t", &channel);
      g_variant_get_child(parameters, 1, "t", &index);
      int fd = file_at(message, parameters, 2);
      if (fd >= 0) {
        handed = call_bridge(
            page, "__channel", static_cast<double>(channel), static_cast<double>(index),
            [&](JSCContext* context) { return array_buffer_of(context, fd, file_size(fd)); }, false);
        ::close(fd);
      }
    }
  } else if (g_strcmp0(name, k_channel_list) == 0) {
    // __channels(list): the announcements' JSON text, read by the engine's JSON reader rather
    // than compiled as a script.
    if (parameters != nullptr && g_variant_is_of_type(parameters, G_VARIANT_TYPE_BYTESTRING)) {
      const char* text = g_variant_get_bytestring(parameters);
      handed = call_bridge(
          page, "__channels", std::nullopt, std::nullopt,
          [&](JSCContext* context) {
            JSCValue* list = jsc_value_new_from_json(context, text);
            // Text that is no list gives no value to hand over (and leaves the reader's exception).
            if (list != nullptr && !jsc_value_is_array(list)) g_clear_object(&list);
            return list;
          },
          false);
    }
  } else if (g_strcmp0(name, k_answer) == 0) {
    // __answer(token, buffer or JSON text): true only when the page waits for that token. The
    // answer is the first `size` bytes of the file (a memory file, or the disk's file a page reads).
    if (parameters != nullptr && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(tbth)"))) {
      guint64 token = 0;
      gboolean json_text = FALSE;
      guint64 size = 0;
      g_variant_get_child(parameters, 0, "t", &token);
      g_variant_get_child(parameters, 1, "b", &json_text);
      g_variant_get_child(parameters, 2, "t", &size);
      int fd = file_at(message, parameters, 3);
      if (fd >= 0 && size <= static_cast<guint64>(G_MAXSSIZE)) {
        const auto length = static_cast<gssize>(size);
        handed = call_bridge(
            page, "__answer", static_cast<double>(token), std::nullopt,
            [&](JSCContext* context) {
              return json_text ? string_of(context, fd, length) : array_buffer_of(context, fd, length);
            },
            true);
      }
      if (fd >= 0) ::close(fd);
    }
  } else {
    return FALSE;
  }
  webkit_user_message_send_reply(message, webkit_user_message_new(handed ? "handed" : "no bridge", nullptr));
  return TRUE;
}

// ---- large command bodies, page to program ----
// The engine hands a request's body to the program in small pieces, each through a mapping of its
// own; a large ArrayBuffer goes faster in a memory file beside the request. The main frame's bridge
// takes this function at document start (and removes it from the page's reach), hands it the
// body under a random token, and sends the request naming that token once the program has it.

constexpr const char* k_send_body = "__PELSOR_SEND_BODY__";
constexpr const char* k_body = "pelsor-body";

// A memory file holding `size` bytes from `data`; -1 when it cannot be made.
int memory_file_of(const void* data, gsize size) {
  int fd = ::memfd_create("pelsor-body", MFD_CLOEXEC);
  if (fd < 0) return -1;
  gsize written = 0;
  while (written < size) {
    ssize_t done = ::write(fd, static_cast<const char*>(data) + written, size - written);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) {
      ::close(fd);
      return -1;
    }
    written += static_cast<gsize>(done);
  }
  return fd;
}

// done(true) once the program has the body, done(false) when it did not take it (the body then
// travels in the request), done(text) when it refused it with that error (the call fails).
void on_body_reply(GObject* source, GAsyncResult* result, gpointer data) {
  auto done = adopt(static_cast<JSCValue*>(data));
  auto reply = adopt(webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, nullptr));
  const char* name = reply ? webkit_user_message_get_name(reply.get()) : nullptr;
  GVariant* parameters = reply ? webkit_user_message_get_parameters(reply.get()) : nullptr;
  GObjectRef<JSCValue> called;
  if (g_strcmp0(name, "full") == 0 && parameters != nullptr &&
      g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING)) {
    called = adopt(
        jsc_value_function_call(done.get(), G_TYPE_STRING, g_variant_get_string(parameters, nullptr), G_TYPE_NONE));
  } else {
    called = adopt(jsc_value_function_call(done.get(), G_TYPE_BOOLEAN, g_strcmp0(name, "staged") == 0, G_TYPE_NONE));
  }
}

// send_body(token, buffer, done): hands the buffer's bytes to the program for the page's next
// request naming `token`; `done(staged)` follows. False when nothing was sent (done never runs).
gboolean send_body(JSCValue* token, JSCValue* buffer, JSCValue* done, gpointer data) {
  auto* page = static_cast<WebKitWebPage*>(data);
  if (!jsc_value_is_number(token) || !jsc_value_is_array_buffer(buffer) || !jsc_value_is_function(done)) return FALSE;
  const double number = jsc_value_to_double(token);
  if (!(number >= 1 && number < 9007199254740992.0)) return FALSE;
  gsize size = 0;
  gpointer bytes = jsc_value_array_buffer_get_data(buffer, &size);
  int fd = memory_file_of(bytes, size);
  if (fd < 0) return FALSE;
  auto files = adopt(g_unix_fd_list_new_from_array(&fd, 1));  // takes the descriptor
  const char* uri = webkit_web_page_get_uri(page);
  GVariant* parameters = g_variant_new("(tsh)", static_cast<guint64>(number), uri != nullptr ? uri : "", 0);
  WebKitUserMessage* message = webkit_user_message_new_with_fd_list(k_body, parameters, files.get());
  // The reply's handler takes this reference to `done`.
  webkit_web_page_send_message_to_view(page, message, nullptr, on_body_reply, shell::linux_gtk::ref(done).release());
  return TRUE;
}

}  // namespace

namespace pelsor_web_process {

void offer_send_body(WebKitWebPage* page, WebKitFrame* frame, WebKitScriptWorld* world) {
  auto context = adopt(webkit_frame_get_js_context_for_script_world(frame, world));
  if (!context) return;
  auto function = adopt(jsc_value_new_function(context.get(), k_send_body, G_CALLBACK(send_body), page, nullptr,
                                               G_TYPE_BOOLEAN, 3, JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE));
  auto global = adopt(jsc_context_get_global_object(context.get()));
  jsc_value_object_define_property_data(global.get(), k_send_body, JSC_VALUE_PROPERTY_CONFIGURABLE, function.get());
}

void watch_page_messages(WebKitWebPage* page) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_message), nullptr);
}

}  // namespace pelsor_web_process
