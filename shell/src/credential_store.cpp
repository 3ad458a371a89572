/*
 * Keeps the pairing credential and named session values in memory in sealed hex form and persists
 * them as one JSON file. open_credential_store reads and parses the file once; after that, each
 * change updates the in-memory FileShape and rewrites the whole file through replace_file, while
 * reads only unseal from memory and never touch the disk. Tokens and values are sealed on the way
 * in and unsealed on every read, so plain text is never kept in a field.
 */
#include "credential_store.h"

#include <map>
#include <utility>

#include <nlohmann/json.hpp>

#include "json_strict.h"
#include "platform/files.h"
#include "utf8_path.h"
#include "vault/seal.h"

namespace kestrow {
namespace {

namespace fs = std::filesystem;

// What the file holds: every token and session value in sealed hex form.
struct FileShape {
  std::optional<Credential> credential;
  std::map<std::string, std::string> session;
};

// The "session" object is required and each of its members must be a string; "credential" may be
// absent or null, otherwise it needs a string link_id and token. parse_json_strict's default
// policy refuses a member name given twice, so such a file reads as an empty store.
std::optional<FileShape> parse_shape(std::string_view text) {
  const auto doc = parse_json_strict(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  FileShape shape;

  const auto session = doc->find("session");
  if (session == doc->end() || !session->is_object()) return std::nullopt;
  for (const auto& [name, value] : session->items()) {
    if (!value.is_string()) return std::nullopt;
    shape.session.emplace(name, value.get<std::string>());
  }

  const auto credential = doc->find("credential");
  if (credential != doc->end() && !credential->is_null()) {
    if (!credential->is_object()) return std::nullopt;
    const auto link_id = credential->find("link_id");
    const auto token = credential->find("token");
    if (link_id == credential->end() || !link_id->is_string()) return std::nullopt;
    if (token == credential->end() || !token->is_string()) return std::nullopt;
    shape.credential = Credential{link_id->get<std::string>(), token->get<std::string>()};
  }
  return shape;
}

// Compact, members in the file's declared order, non-ASCII written as UTF-8.
Result<std::string> render(const FileShape& shape) {
  // dump throws on a string that is not valid UTF-8; that comes back as a failure instead of
  // escaping.
  try {
    // The credential is written first, then the session; std::map gives the session names in
    // sorted order.
    nlohmann::ordered_json doc = nlohmann::ordered_json::object();
    if (shape.credential) {
      nlohmann::ordered_json credential = nlohmann::ordered_json::object();
      credential["link_id"] = shape.credential->link_id;
      credential["token"] = shape.credential->token;
      doc["credential"] = std::move(credential);
    } else {
      doc["credential"] = nullptr;
    }
    nlohmann::ordered_json session = nlohmann::ordered_json::object();
    for (const auto& [name, value] : shape.session) session[name] = value;
    doc["session"] = std::move(session);
    return doc.dump();
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

class FileCredentialStore final : public CredentialStore {
 public:
  FileCredentialStore(fs::path path, FileShape shape)
      : path_(std::move(path)), shape_(std::move(shape)) {}

  Result<void> save_credential(const Credential& credential) override {
    auto token = seal_to_hex(credential.token);
    if (!token) return fail("DPAPI CryptProtectData failed");
    shape_.credential = Credential{credential.link_id, std::move(*token)};
    return write();
  }

  std::optional<Credential> load_credential() override {
    if (!shape_.credential) return std::nullopt;
    // A token that no longer unseals gives no credential, as if the store were unpaired.
    auto token = unseal_hex(shape_.credential->token);
    if (!token) return std::nullopt;
    return Credential{shape_.credential->link_id, std::move(*token)};
  }

  Result<void> put_session_value(std::string_view name, std::string_view value) override {
    auto sealed = seal_to_hex(value);
    if (!sealed) return fail("DPAPI CryptProtectData failed");
    // insert_or_assign replaces an earlier value of the same name.
    shape_.session.insert_or_assign(std::string(name), std::move(*sealed));
    return write();
  }

  std::optional<std::string> get_session_value(std::string_view name) override {
    const auto it = shape_.session.find(std::string(name));
    if (it == shape_.session.end()) return std::nullopt;
    return unseal_hex(it->second);
  }

  Result<void> clear() override {
    // Memory is emptied before the file is removed, so even if removal fails the store reads as
    // empty until it is reopened.
    shape_ = FileShape{};
    if (auto r = remove_file(path_); !r) {
      return fail("remove " + path_to_utf8(path_) + ": " + r.error());
    }
    return {};
  }

 private:
  // Replaced whole through a temporary file, so a crash or a full disk never loses the pairing.
  Result<void> write() {
    auto bytes = render(shape_);
    if (!bytes) return fail("serialize store: " + bytes.error());
    if (auto r = replace_file(path_, *bytes); !r) {
      return fail("write " + path_to_utf8(path_) + ": " + r.error());
    }
    return {};
  }

  fs::path path_;
  FileShape shape_;
};

}  // namespace

std::unique_ptr<CredentialStore> open_credential_store(fs::path file) {
  FileShape shape;
  // Any unreadable or malformed file means an empty store; the file stays until the next write.
  if (auto text = read_file(file)) {
    if (auto parsed = parse_shape(*text)) shape = std::move(*parsed);
  }
  return std::make_unique<FileCredentialStore>(std::move(file), std::move(shape));
}

}  // namespace kestrow
