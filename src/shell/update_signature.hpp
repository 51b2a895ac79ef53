#pragma once
// Signatures of update packages, in the minisign formats, checked with libsodium (Ed25519).
//
// A public-key file has an untrusted comment line and one base64 line of "Ed", the 8-byte key id
// and the 32-byte key. A signature file has an untrusted comment line, one base64 line of the
// algorithm ("Ed": the signature covers the file itself; "ED": it covers the file's BLAKE2b-512
// hash), the key id and the 64-byte signature, a "trusted comment: " line, and one base64 line of
// the global signature, which covers the signature followed by the trusted comment. A package is
// accepted only when the key ids agree and both signatures verify against the key.
//
// Plain functions without state; safe from any thread.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace lanternix::shell {

using KeyId = std::array<std::uint8_t, 8>;

struct UpdatePublicKey {
    KeyId key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct UpdateSignature {
    enum class Algorithm { Legacy, Prehashed };  // "Ed", "ED"
    Algorithm algorithm = Algorithm::Prehashed;
    KeyId key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

// The key id as minisign prints it: 16 upper-case hex digits of the id read as a little-endian number.
std::string key_id_text(const KeyId& id);

// Reads a public key given as the base64 text of a whole public-key file (the form the application
// configuration carries), as the file's text itself, or as its bare key line.
std::expected<UpdatePublicKey, std::string> parse_public_key(std::string_view text);

// Reads a signature file's text (at most a few kilobytes; lines end in "\n" or "\r\n").
std::expected<UpdateSignature, std::string> parse_signature(std::string_view text);

// Checks the key id and the global signature (over the signature and its trusted comment).
std::expected<void, std::string> verify_trusted_comment(const UpdatePublicKey& key, const UpdateSignature& signature);

// Whether a trusted comment names `version` as the version it was signed for: among its fields
// (separated by tabs or blanks), those of the forms "version:<v>" and "file:lanternix-<v>"
// (minisign's own comment for a package file named by the release convention) are at least one,
// and every one of them names exactly `version`.
// Only meaningful once `verify_trusted_comment` has passed: the global signature binds the comment
// to the package.
bool trusted_comment_names_version(std::string_view trusted_comment, std::string_view version);

// Checks that `file` is what `signature` signed with `key`, trusted comment included. The file is
// read from disk; a legacy signature needs the whole file in memory at once.
std::expected<void, std::string> verify_file(const UpdatePublicKey& key, const UpdateSignature& signature,
                                             const std::filesystem::path& file);

}  // namespace lanternix::shell
