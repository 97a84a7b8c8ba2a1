/*
 * Sends GET and JSON POST requests through libcurl and hands back the answer either whole or piece
 * by piece. The public functions build a Request and give it to a Call, whose run makes one curl
 * transfer per hop on a single handle: configure sets the handle up, curl's callbacks fill an
 * Exchange, and follow rewrites the Request for the next hop. Redirects are walked here and not by
 * curl, so that each target can be vetted and credentials dropped. Test hooks are shared between
 * calls under a mutex, and a Call works on its own copy.
 */
#include "mirl/http/client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>

#include "mirl/http/testing.hpp"
#include "mirl/url/url.hpp"

namespace mirl::http {
namespace {

struct EasyDeleter {
  void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};
struct CurlFree {
  void operator()(char* text) const noexcept { curl_free(text); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using List = std::unique_ptr<curl_slist, ListDeleter>;
using Url = std::unique_ptr<CURLU, UrlDeleter>;
using CurlText = std::unique_ptr<char, CurlFree>;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::mutex hooks_mutex;
std::optional<testing::Hooks> installed_hooks;

// Returns a copy, so the lock is not held for a whole transfer, and a guard that ends meanwhile
// does not change a running call.
std::optional<testing::Hooks> current_hooks() {
  const std::scoped_lock lock(hooks_mutex);
  return installed_hooks;
}

// Sorts curl's codes into the kinds a caller can act on; a code not named here, such as a failed
// connection or certificate check, counts as Transport.
Error failure(CURLcode code, const char* error_buffer) {
  Error::Kind kind = Error::Kind::Transport;
  switch (code) {
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      kind = Error::Kind::BadRequest;
      break;
    case CURLE_OPERATION_TIMEDOUT:
      kind = Error::Kind::Timeout;
      break;
    case CURLE_PARTIAL_FILE:
      kind = Error::Kind::Partial;
      break;
    default:
      break;
  }
  // curl fills the buffer only when it has details to add; if it is still empty, the general text
  // for the code serves.
  std::string text = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
  return {kind, std::move(text)};
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool append(List& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) {
    return false;
  }
  // curl returns the head of the same chain, so the old pointer must be let go first: reset alone
  // would free the nodes that grown still uses.
  static_cast<void>(list.release());
  list.reset(grown);
  return true;
}

bool has_line_break(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

bool iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// Same scheme, host and port (a default port as good as none). An address that does not
// parse, or whose origin is opaque, shares its origin with none.
bool same_origin(std::string_view a, std::string_view b) {
  const auto first = url::parse(a);
  const auto second = url::parse(b);
  if (!first || !second) return false;
  const std::string origin = first->origin();
  // Two opaque origins both read "null", so comparing the texts alone would take them for the
  // same.
  return origin != "null" && origin == second->origin();
}

enum class Method : std::uint8_t { Get, Post };

struct Request {
  Method method = Method::Get;
  std::string url;
  // A view, not a copy: the caller's body must stay alive until run returns. The address is owned,
  // because follow replaces it.
  std::string_view body;
  std::vector<Header> headers;
};

// State of one request/answer exchange (one hop of a redirect chain).
struct Exchange {
  enum class Phase : std::uint8_t { Unknown, Redirect, Final };

  CURL* easy = nullptr;
  const std::string* base_url = nullptr;
  std::optional<std::string> location;
  const Options* options = nullptr;
  const StreamHandlers* handlers = nullptr;
  Phase phase = Phase::Unknown;
  Head head;
  bool head_delivered = false;
  bool stopped_at_head = false;
  bool aborted = false;
  bool too_large = false;
  std::uint64_t received = 0;

  long status() const {
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    return code;
  }

  // The Location of the current answer made absolute against the requested address;
  // empty when there is none or it cannot be resolved.
  std::string redirect_target() const {
    if (!location) {
      return {};
    }
    const Url resolved(curl_url());
    // The base goes in first, so that curl resolves the second address against it: a Location of
    // "/echo" keeps the base's scheme, host and port and replaces its path and query.
    if (!resolved || curl_url_set(resolved.get(), CURLUPART_URL, base_url->c_str(), 0) != CURLUE_OK ||
        curl_url_set(resolved.get(), CURLUPART_URL, location->c_str(), 0) != CURLUE_OK) {
      return {};
    }
    char* raw = nullptr;
    if (curl_url_get(resolved.get(), CURLUPART_URL, &raw, 0) != CURLUE_OK) {
      return {};
    }
    const CurlText text(raw);
    return text.get();
  }

  // curl's header callback, one line at a time; a status line starts a new answer.
  static std::size_t on_header(char* data, std::size_t one, std::size_t size, void* user) {
    auto& self = *static_cast<Exchange*>(user);
    size *= one;
    std::string_view line(data, size);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
      line.remove_suffix(1);
    }
    if (line.empty()) {
      // The end of an answer's head: the receiver hears of it before any body byte is read.
      return self.end_of_head() ? size : 0;
    }
    if (line.starts_with("HTTP/")) {
      // Drops a Location from an earlier interim answer, so that it cannot turn the answer that
      // follows into a redirect.
      self.location.reset();
    } else if (line.size() > 9 && iequals(line.substr(0, 9), "Location:")) {
      line.remove_prefix(9);
      while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
        line.remove_prefix(1);
      }
      while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) {
        line.remove_suffix(1);
      }
      self.location = std::string(line);
    }
    return size;
  }

  // A redirect status without a usable Location counts as Final, so the receiver gets that answer
  // as it stands. So does any redirect when following is turned off.
  void classify() {
    const bool redirect = options->follow_redirects && is_redirect(status()) && !redirect_target().empty();
    phase = redirect ? Phase::Redirect : Phase::Final;
  }

  // False when the call must end here (body too large or the receiver declined it).
  bool end_of_head() {
    // An interim answer (100 Continue, 103 Early Hints) and the trailers after a body are no
    // head of their own.
    if (status() < 200 || head_delivered) {
      return true;
    }
    if (phase == Phase::Unknown) {
      classify();
    }
    return phase == Phase::Redirect || deliver_head();
  }

  // False when the call must end here (body too large or the receiver declined it).
  bool deliver_head() {
    head.status = static_cast<std::uint16_t>(std::clamp(status(), 0L, 65535L));
    curl_off_t length = -1;
    curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length >= 0) {
      head.content_length = static_cast<std::uint64_t>(length);
    }
    char* effective = nullptr;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
    head.url = effective != nullptr ? effective : "";
    // Set before the checks below, so that a declined head is not delivered a second time.
    head_delivered = true;
    // An announced length over the cap ends the call before the receiver hears of the head. With a
    // cap of 1000, 1000 passes and 1001 does not.
    if (options->max_body_bytes && head.content_length && *head.content_length > *options->max_body_bytes) {
      too_large = true;
      return false;
    }
    if (handlers->on_head && !handlers->on_head(head)) {
      stopped_at_head = true;
      return false;
    }
    return true;
  }

  // curl's write callback: returning less than size ends the transfer.
  static std::size_t on_data(char* data, std::size_t one, std::size_t size, void* user) {
    auto& self = *static_cast<Exchange*>(user);
    size *= one;
    if (self.phase == Phase::Unknown) {
      self.classify();
    }
    if (self.phase == Phase::Redirect) {
      return 0;  // The body of a redirect that will be followed is of no use.
    }
    if (!self.head_delivered && !self.deliver_head()) {
      return 0;
    }
    // Counted before the piece is passed on, so the piece that crosses the cap never reaches the
    // receiver: with a cap of 1000 and pieces of 500, two are delivered and the third, making
    // 1500, ends the call.
    self.received += size;
    if (self.options->max_body_bytes && self.received > *self.options->max_body_bytes) {
      self.too_large = true;
      return 0;
    }
    if (self.handlers->on_chunk && !self.handlers->on_chunk(std::string_view(data, size))) {
      self.aborted = true;
      return 0;
    }
    return size;
  }
};

Error out_of_memory() { return {Error::Kind::Transport, curl_easy_strerror(CURLE_OUT_OF_MEMORY)}; }

Error too_large() { return {Error::Kind::TooLarge, curl_easy_strerror(CURLE_FILESIZE_EXCEEDED)}; }

class Call {
 public:
  Call(const Options& options, const StreamHandlers& handlers)
      : options_(options), handlers_(handlers), hooks_(current_hooks()) {}

  Result<Head> run(Request request) {
    // A line break would end the header early and let the rest be read as further headers, so the
    // request is refused before anything is sent.
    for (const auto& header : request.headers) {
      if (has_line_break(header.name) || has_line_break(header.value)) {
        return std::unexpected(Error{Error::Kind::BadRequest, "A request header holds a line break"});
      }
    }
    global_init();
    easy_.reset(curl_easy_init());
    if (!easy_) {
      return std::unexpected(Error{Error::Kind::Transport, curl_easy_strerror(CURLE_FAILED_INIT)});
    }
    // Fixed once, before the first hop, so the limit covers the whole chain: with 5000 ms in total
    // and 1200 spent on the first hop, the second gets 3800.
    if (options_.total_timeout) {
      deadline_ = std::chrono::steady_clock::now() + *options_.total_timeout;
    }
    for (std::uint32_t redirects = 0;; ++redirects) {
      // Fresh for each hop. curl holds pointers to the exchange, the buffer and the header list,
      // so they must live until perform returns, and configure must renew them before the next
      // one.
      Exchange exchange;
      exchange.easy = easy_.get();
      exchange.base_url = &request.url;
      exchange.options = &options_;
      exchange.handlers = &handlers_;
      char error_buffer[CURL_ERROR_SIZE] = {};
      List header_list;
      if (auto configured = configure(request, exchange, error_buffer, header_list); !configured) {
        return std::unexpected(configured.error());
      }
      const CURLcode code = curl_easy_perform(easy_.get());
      if (exchange.phase == Exchange::Phase::Unknown && code == CURLE_OK) {
        exchange.classify();
      }
      // Must come before the look at code: on_data refuses a redirect's body, which curl reports
      // as a write error though the hop did its work.
      if (exchange.phase == Exchange::Phase::Redirect) {
        // redirects counts those already followed. With a limit of 3, four requests go out and a
        // redirect in the fourth answer is an error.
        if (redirects >= options_.max_redirects) {
          return std::unexpected(Error{Error::Kind::Redirect, curl_easy_strerror(CURLE_TOO_MANY_REDIRECTS)});
        }
        if (auto next = follow(request, exchange); !next) {
          return std::unexpected(next.error());
        }
        continue;
      }
      // These flags are read before code, because a callback that stops the transfer makes curl
      // report an error too. Declining the body is a success and returns the head; stopping it
      // later is not.
      if (exchange.stopped_at_head) {
        return exchange.head;
      }
      if (exchange.too_large) {
        return std::unexpected(too_large());
      }
      if (exchange.aborted) {
        return std::unexpected(Error{Error::Kind::Aborted, "The transfer was stopped by its receiver"});
      }
      if (code != CURLE_OK) {
        return std::unexpected(failure(code, error_buffer));
      }
      // If the receiver declines here, too_large stays false and the head is returned, just as
      // when it declines during the transfer.
      if (!exchange.head_delivered && !exchange.deliver_head() && exchange.too_large) {
        return std::unexpected(too_large());
      }
      return exchange.head;
    }
  }

 private:
  std::expected<void, Error> configure(const Request& request, Exchange& exchange, char* error_buffer,
                                       List& header_list) {
    CURL* easy = easy_.get();
    long timeout_ms = 0;
    if (deadline_) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          *deadline_ - std::chrono::steady_clock::now());
      // A remainder under one millisecond truncates to 0, which curl takes as no limit at all, so
      // the call must end here.
      if (left.count() <= 0) {
        return std::unexpected(Error{Error::Kind::Timeout, curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)});
      }
      timeout_ms = static_cast<long>(left.count());
    }
    // Refusing every other scheme is a safety property: fail closed if curl refuses it.
    if (curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") != CURLE_OK) {
      return std::unexpected(Error{Error::Kind::Transport, curl_easy_strerror(CURLE_FAILED_INIT)});
    }
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(options_.low_speed_bytes));
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options_.low_speed_time.count()));
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, timeout_ms);
    // Bodies arrive in pieces of up to this size (curl's own default is 16 KiB, which costs
    // a large download a read, a callback and a file write for every 16 KiB).
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 256L * 1024);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Exchange::on_data);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &exchange);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Exchange::on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &exchange);
    // A proxy's answer to CONNECT is not the server's head.
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (request.method == Method::Post) {
      // The explicit size lets the body lack a terminating zero or hold zeros. curl does not copy
      // the body.
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
    } else {
      // Needed also after a redirect: the handle is reused and would otherwise still be set to the
      // POST of the hop before.
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    }
    for (const auto& header : request.headers) {
      // curl sends "Name;" as a header with an empty value ("Name:" would remove it).
      if (!append(header_list, header.value.empty() ? header.name + ";" : header.name + ": " + header.value)) {
        return std::unexpected(out_of_memory());
      }
    }
    // No "Expect: 100-continue" round trip before a POST body.
    if (request.method == Method::Post && !append(header_list, "Expect:")) {
      return std::unexpected(out_of_memory());
    }
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, header_list.get());
    if (hooks_) {
      connect_to_.reset();
      for (const auto& entry : hooks_->connect_to) {
        if (!append(connect_to_, entry)) {
          return std::unexpected(out_of_memory());
        }
      }
      curl_easy_setopt(easy, CURLOPT_CONNECT_TO, connect_to_.get());
      // Turns off any proxy from the environment, so connections go straight to the loopback
      // server.
      curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
      if (hooks_->ca_file) {
        curl_easy_setopt(easy, CURLOPT_CAINFO, hooks_->ca_file->c_str());
      }
    }
    return {};
  }

  // Turns the request into the one for the next hop, or fails if allow_redirect refuses the
  // target. The address is replaced last, because the target and the origin check both need the
  // old one.
  std::expected<void, Error> follow(Request& request, const Exchange& exchange) {
    std::string target = exchange.redirect_target();
    if (options_.allow_redirect && !options_.allow_redirect(target)) {
      return std::unexpected(Error{Error::Kind::Redirect, "Redirect to " + target + " refused"});
    }
    // The headers are removed for good: in a chain from A to B and back to A, the last request
    // goes without them too.
    if (!same_origin(target, request.url)) {
      std::erase_if(request.headers, [](const Header& header) {
        return iequals(header.name, "Authorization") || iequals(header.name, "Cookie");
      });
    }
    const long status = exchange.status();
    // 301, 302 and 303 turn a POST into a GET without body or content type; 307 and 308 repeat it
    // unchanged.
    if (request.method == Method::Post && status != 307 && status != 308) {
      request.method = Method::Get;
      request.body = {};
      std::erase_if(request.headers, [](const Header& header) { return iequals(header.name, "Content-Type"); });
    }
    request.url = std::move(target);
    return {};
  }

  const Options& options_;
  const StreamHandlers& handlers_;
  std::optional<testing::Hooks> hooks_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  Easy easy_;
  List connect_to_;
};

// Gathers the body through on_chunk. Bodies of followed redirects never get that far, so nothing
// needs clearing between hops, and on an error the part already gathered is dropped.
Result<Response> collect(Request request, const Options& options) {
  Response response;
  StreamHandlers handlers;
  handlers.on_chunk = [&response](std::string_view chunk) {
    response.body.append(chunk);
    return true;
  };
  auto head = Call(options, handlers).run(std::move(request));
  if (!head) {
    return std::unexpected(std::move(head.error()));
  }
  response.head = std::move(*head);
  return response;
}

// A POST of a JSON body; Content-Type: application/json unless the headers name a type.
Request json_post(std::string_view url, std::string_view json_body, const Options& options) {
  Request request{Method::Post, std::string(url), json_body, options.headers};
  const bool typed = std::ranges::any_of(request.headers, [](const Header& header) {
    return iequals(header.name, "Content-Type");
  });
  if (!typed) {
    request.headers.push_back({"Content-Type", "application/json"});
  }
  return request;
}

}  // namespace

Result<Head> get_stream(std::string_view url, const Options& options, const StreamHandlers& handlers) {
  return Call(options, handlers).run(Request{Method::Get, std::string(url), {}, options.headers});
}

Result<Response> get(std::string_view url, const Options& options) {
  return collect(Request{Method::Get, std::string(url), {}, options.headers}, options);
}

Result<Response> post_json(std::string_view url, std::string_view json_body, const Options& options) {
  return collect(json_post(url, json_body, options), options);
}

Result<Head> post_json_stream(std::string_view url, std::string_view json_body, const Options& options,
                              const StreamHandlers& handlers) {
  return Call(options, handlers).run(json_post(url, json_body, options));
}

namespace testing {

ScopedHooks::ScopedHooks(Hooks hooks) {
  const std::scoped_lock lock(hooks_mutex);
  installed_hooks = std::move(hooks);
}

// Leaves no hooks at all rather than bringing back an earlier set, so guards are not to be nested.
// A call already running keeps its copy.
ScopedHooks::~ScopedHooks() {
  const std::scoped_lock lock(hooks_mutex);
  installed_hooks.reset();
}

}  // namespace testing
}  // namespace mirl::http
