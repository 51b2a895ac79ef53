/*
 * Reads minisign public keys and signatures and checks an update package against them. The two
 * parsers only take the texts apart into fixed-size fields; nothing is verified until
 * `verify_file` or `verify_trusted_comment` is called. `verify_file` first settles the key id and
 * the trusted comment, then checks the package itself, either through its BLAKE2b hash or, for
 * legacy signatures, over the mapped file. Failures come back as readable text in `std::expected`,
 * which the updater puts into its own messages.
 */
#include "shell/update_signature.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <sodium.h>

namespace lanternix::shell {
namespace {

// Both prefixes end in a blank that must be present; what follows it is the comment proper.
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// A signature file is four short lines; anything much longer is not one.
constexpr std::size_t kMaxSignatureFile = 8 * 1024;
// Hashing reads the package in blocks of this size, so its memory use does not grow with the
// package.
constexpr std::size_t kReadBlock = 64 * 1024;

bool sodium_ready() {
    // `sodium_init` returns 0 the first time, 1 when already initialised and -1 on failure. The
    // static keeps the first outcome for the life of the process, so a failure is not retried.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Exactly `size` bytes from standard base64 (with padding), or nothing.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> decode_exact(std::string_view text) {
    // Room for one byte more, so that a longer text is told from one of the right length.
    std::array<std::uint8_t, N + 1> buffer{};
    std::size_t length = 0;
    const char* end = nullptr;
    // Given an end pointer, libsodium stops at the first character that is not base64 and may
    // still report success, so `end` must be compared with the end of the text. For N = 42, a text
    // of 43 bytes fits the buffer but fails the length test, and one of 44 bytes fails to decode.
    if (sodium_base642bin(buffer.data(), buffer.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size() || length != N) {
        return std::nullopt;
    }
    std::array<std::uint8_t, N> out{};
    std::memcpy(out.data(), buffer.data(), N);
    return out;
}

// `max` bounds the decoded size, and a longer result is refused. Passing the text's own length is
// enough, as base64 decodes to fewer bytes than it has characters.
std::optional<std::string> decode_text(std::string_view text, std::size_t max) {
    std::string out(max, '\0');
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    out.resize(length);
    return out;
}

// The text split at "\n", each line without a final "\r".
std::vector<std::string_view> lines_of(std::string_view text) {
    // The views point into `text`, which must outlive them. A final line break adds no empty line:
    // "a\nb\n" gives "a" and "b", while "a\n\n" gives "a" and an empty line. Empty text gives no
    // lines.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

std::string signature_errno_text() { return std::strerror(errno); }

// A read-only file descriptor that closes itself.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same descriptor a second time.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

std::expected<std::array<std::uint8_t, 64>, std::string> blake2b_of(int fd) {
    crypto_generichash_state state;
    // Unkeyed, with 64 bytes of output: the BLAKE2b-512 hash that prehashed signatures cover.
    crypto_generichash_init(&state, nullptr, 0, 64);
    std::vector<unsigned char> block(kReadBlock);
    for (;;) {
        const ssize_t n = ::read(fd, block.data(), block.size());
        if (n == 0) break;
        if (n < 0) {
            // A signal interrupted the read before it delivered anything, so it is simply
            // repeated.
            if (errno == EINTR) continue;
            return std::unexpected("cannot read the update package: " + signature_errno_text());
        }
        crypto_generichash_update(&state, block.data(), static_cast<std::size_t>(n));
    }
    std::array<std::uint8_t, 64> hash{};
    crypto_generichash_final(&state, hash.data(), hash.size());
    return hash;
}

// Here the signature covers the package's bytes themselves, and libsodium's detached check wants
// them as one contiguous range, hence the mapping.
std::expected<void, std::string> verify_legacy(const UpdatePublicKey& key, const UpdateSignature& signature, int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected("cannot read the update package: " + signature_errno_text());
    const auto size = static_cast<std::size_t>(st.st_size);
    // `mmap` refuses a length of zero, so an empty file is checked through this pointer with size
    // 0, and `mapped` stays MAP_FAILED so that nothing is unmapped.
    const unsigned char* data = reinterpret_cast<const unsigned char*>("");
    void* mapped = MAP_FAILED;
    if (size > 0) {
        mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (mapped == MAP_FAILED) return std::unexpected("cannot read the update package: " + signature_errno_text());
        data = static_cast<const unsigned char*>(mapped);
    }
    const bool ok = crypto_sign_verify_detached(signature.signature.data(), data, size, key.key.data()) == 0;
    if (mapped != MAP_FAILED) ::munmap(mapped, size);
    if (!ok) return std::unexpected(std::string("the update package's signature does not verify"));
    return {};
}

}  // namespace

std::string key_id_text(const KeyId& id) {
    std::string out;
    // Walks from the last byte to the first: the id bytes 01 02 03 04 05 06 07 08 print as
    // "0807060504030201".
    for (auto it = id.rbegin(); it != id.rend(); ++it) out += fmt::format("{:02X}", *it);
    return out;
}

std::expected<UpdatePublicKey, std::string> parse_public_key(std::string_view text) {
    if (!sodium_ready()) return std::unexpected(std::string("the signature library could not be initialised"));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    // The bare key line is tried first: 2 bytes of algorithm, 8 of key id and 32 of key make 42.
    // The other two forms fail this decoding and go on below.
    std::optional<std::array<std::uint8_t, 42>> raw = decode_exact<42>(text);
    if (!raw) {
        // A key file's text, or (the configuration's form) the base64 of one.
        std::string decoded;
        // `file`, and later `lines`, may view into `decoded`, so it is declared outside the branch
        // that fills it.
        std::string_view file = text;
        if (!text.starts_with(kUntrustedPrefix)) {
            auto inner = decode_text(text, text.size());
            if (!inner) return std::unexpected(std::string("the update public key is not valid base64"));
            decoded = std::move(*inner);
            file = decoded;
        }
        const auto lines = lines_of(file);
        if (lines.size() >= 2 && lines[0].starts_with(kUntrustedPrefix)) raw = decode_exact<42>(lines[1]);
        // Blank lines after the key line are accepted; one with content discards the key already
        // read.
        for (std::size_t i = 2; raw && i < lines.size(); ++i) {
            if (!lines[i].empty()) raw.reset();
        }
    }
    if (!raw) return std::unexpected(std::string("the update public key is not a minisign public key"));
    if ((*raw)[0] != 'E' || (*raw)[1] != 'd') {
        return std::unexpected(std::string("the update public key uses an unsupported algorithm"));
    }
    UpdatePublicKey key;
    // The id takes bytes 2 to 9 and the key bytes 10 to 41, after the two algorithm letters.
    std::memcpy(key.key_id.data(), raw->data() + 2, 8);
    std::memcpy(key.key.data(), raw->data() + 10, 32);
    return key;
}

std::expected<UpdateSignature, std::string> parse_signature(std::string_view text) {
    if (text.size() > kMaxSignatureFile) return std::unexpected(std::string("the update signature is too long"));
    const auto lines = lines_of(text);
    if (lines.size() < 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix)) {
        return std::unexpected(std::string("the update signature is not a minisign signature"));
    }
    for (std::size_t i = 4; i < lines.size(); ++i) {
        if (!lines[i].empty()) return std::unexpected(std::string("the update signature has trailing lines"));
    }
    // 2 bytes of algorithm, 8 of key id and 64 of signature make 74.
    auto raw = decode_exact<74>(lines[1]);
    if (!raw) return std::unexpected(std::string("the update signature's signature line is not valid"));
    UpdateSignature sig;
    // The two algorithms differ only in the case of the second letter, and the choice decides
    // later what `verify_file` feeds to the signature check.
    if ((*raw)[0] == 'E' && (*raw)[1] == 'd') {
        sig.algorithm = UpdateSignature::Algorithm::Legacy;
    } else if ((*raw)[0] == 'E' && (*raw)[1] == 'D') {
        sig.algorithm = UpdateSignature::Algorithm::Prehashed;
    } else {
        return std::unexpected(std::string("the update signature uses an unsupported algorithm"));
    }
    std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
    std::memcpy(sig.signature.data(), raw->data() + 10, 64);
    // Stored without its prefix, because the global signature covers only the text after it.
    // `lines_of` has already dropped a final "\r".
    sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
    auto global = decode_exact<64>(lines[3]);
    if (!global) return std::unexpected(std::string("the update signature's global signature is not valid"));
    sig.global_signature = *global;
    return sig;
}

std::expected<void, std::string> verify_trusted_comment(const UpdatePublicKey& key, const UpdateSignature& signature) {
    if (!sodium_ready()) return std::unexpected(std::string("the signature library could not be initialised"));
    // Comparing the ids first lets a package signed with another key be reported with both ids
    // instead of as a signature that does not verify.
    if (signature.key_id != key.key_id) {
        return std::unexpected(fmt::format("the update was signed with key {}, not with the update key {}",
                                           key_id_text(signature.key_id), key_id_text(key.key_id)));
    }
    // The signed message is rebuilt byte for byte: the 64 signature bytes, then the comment
    // without prefix or line break.
    std::vector<unsigned char> covered(signature.signature.begin(), signature.signature.end());
    covered.insert(covered.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global_signature.data(), covered.data(), covered.size(),
                                    key.key.data()) != 0) {
        return std::unexpected(std::string("the update signature's trusted comment does not verify"));
    }
    return {};
}

// For version 1.2.0, "timestamp:1 file:lanternix-1.2.0" gives true. "version:1.2.0 version:1.3.0"
// gives false whichever of the two is asked for, and so does a comment with no such field.
bool trusted_comment_names_version(std::string_view trusted_comment, std::string_view version) {
    bool named = false;
    for (;;) {
        const auto start = trusted_comment.find_first_not_of(" \t");
        if (start == std::string_view::npos) return named;
        trusted_comment.remove_prefix(start);
        const auto end = trusted_comment.find_first_of(" \t");
        const std::string_view field = trusted_comment.substr(0, end);
        for (const std::string_view prefix : {std::string_view("version:"), std::string_view("file:lanternix-")}) {
            if (!field.starts_with(prefix)) continue;
            // A comment that names two versions names none.
            if (version.empty() || field.substr(prefix.size()) != version) return false;
            named = true;
        }
        if (end == std::string_view::npos) return named;
        // Leaves the separator at the front, where the next round's search for a non-blank skips
        // it.
        trusted_comment.remove_prefix(end);
    }
}

std::expected<void, std::string> verify_file(const UpdatePublicKey& key, const UpdateSignature& signature,
                                             const std::filesystem::path& file) {
    // Needs no file access, so a wrong key or an altered comment is refused before the package is
    // opened.
    if (auto comment = verify_trusted_comment(key, signature); !comment) return comment;
    Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected("cannot read the update package: " + signature_errno_text());
    if (signature.algorithm == UpdateSignature::Algorithm::Legacy) return verify_legacy(key, signature, fd.get());
    auto hash = blake2b_of(fd.get());
    if (!hash) return std::unexpected(std::move(hash.error()));
    // For a prehashed signature the signed message is the 64 raw hash bytes, not their hex text.
    if (crypto_sign_verify_detached(signature.signature.data(), hash->data(), hash->size(), key.key.data()) != 0) {
        return std::unexpected(std::string("the update package's signature does not verify"));
    }
    return {};
}

}  // namespace lanternix::shell
