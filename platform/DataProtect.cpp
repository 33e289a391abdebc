/*
 * Encrypts and decrypts small per-user values with AES-256-GCM. The AES key is never stored:
 * ProtectForUser and UnprotectForUser each call CurrentAesKey, which loads the 32-byte key file
 * through LoadUserKey and mixes it with the machine id through DeriveKey. Only ProtectForUser asks
 * for the key file to be created, so decrypting on an account without one fails instead of making
 * a key that could open nothing. Buffers holding the key file's bytes or the derived key are
 * SecretBytes, wiped when they go out of scope. HomeFolder and DataProtectFolder read the
 * environment anew on each call, so the key's location follows the current HOME and
 * XDG_CONFIG_HOME.
 */
#include "platform/DataProtect.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

namespace {

// Written as the first byte of every protected value and also fed to GCM as associated data, so
// changing that byte makes the tag check fail.
constexpr unsigned char FormatByte = 0x01;
constexpr size_t KeySize = 32;
constexpr size_t NonceSize = 12;
constexpr size_t TagSize = 16;
constexpr const char* KeyFileName = "datakey";
constexpr const char* KdfInfo = "tuvrel user data protection v1";

// Wipes its bytes when it goes out of scope.
struct SecretBytes {
    std::vector<unsigned char> Bytes;
    explicit SecretBytes(size_t n = 0) : Bytes(n) {}
    ~SecretBytes() {
        if (!Bytes.empty()) OPENSSL_cleanse(Bytes.data(), Bytes.size());
    }
    // Copies are deleted so each secret lives in one buffer and is wiped once, by its own
    // destructor.
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
};


// Creates Path with mode 0700 unless it exists already as a folder.
bool EnsureFolder(const std::string& Path) {
    struct stat st {};
    // An existing path counts only when it is a folder; its mode is left as found, so 0700 holds
    // only for folders made here.
    if (stat(Path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    if (mkdir(Path.c_str(), 0700) == 0) return true;
    // EEXIST means another process made the path between the stat and the mkdir; that still
    // succeeds when the path is a folder.
    return errno == EEXIST && stat(Path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Reads up to Max bytes of a small file; nullopt when it cannot be opened or read.
std::optional<std::string> ReadSmallFile(const std::string& Path, size_t Max) {
    int fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string data;
    char buf[512];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        data.append(buf, static_cast<size_t>(n));
        // Stops once more than Max bytes are in, so the result can pass Max by less than one
        // 512-byte read; callers spot an oversize file by its length, as LoadUserKey does with Max
        // = KeySize + 1.
        if (data.size() > Max) break;
    }
    close(fd);
    return data;
}

std::string MachineId() {
    const char* over = std::getenv("TUVREL_MACHINE_ID_FILE");
    std::optional<std::string> id;
    // A set override is the only source: when its file cannot be read, neither default file is
    // tried.
    if (over && *over)
        id = ReadSmallFile(over, 4096);
    else {
        id = ReadSmallFile("/etc/machine-id", 4096);
        if (!id) id = ReadSmallFile("/var/lib/dbus/machine-id", 4096);
    }
    if (!id) return std::string();
    std::string s = *id;
    // Trailing newline and blanks are cut so that a file with or without a final newline gives the
    // same salt.
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '\t'))
        s.pop_back();
    return s;
}

bool WriteAll(int fd, const unsigned char* p, size_t n) {
    // Loops over short writes and retries after EINTR; any other write error fails the whole
    // write.
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Loads the user's key file into Key; with Create, makes a new one when there is none.
bool LoadUserKey(bool Create, SecretBytes& Key) {
    std::string folder = DataProtectFolder();
    if (folder.empty()) return false;
    std::string path = folder + "/" + KeyFileName;
    // Reading KeySize + 1 bytes lets a longer file show up as the wrong size instead of passing as
    // its first 32 bytes.
    std::optional<std::string> bytes = ReadSmallFile(path, KeySize + 1);
    if (!bytes) {
        // Only a missing file (ENOENT) leads to creation; any other failure returns false, so an
        // existing key file is never replaced.
        if (!Create || errno != ENOENT) return false;
        // The parent of our folder may be missing too (a fresh ~/.config).
        std::string parent = folder.substr(0, folder.rfind('/'));
        if (!parent.empty()) EnsureFolder(parent);
        if (!EnsureFolder(folder)) return false;
        SecretBytes fresh(KeySize);
        if (RAND_bytes(fresh.Bytes.data(), static_cast<int>(KeySize)) != 1) return false;
        // Write the key under a unique name and link it into place, so that a reader never sees
        // a half-written key and a concurrent creator's key is not overwritten.
        unsigned char rnd[8];
        if (RAND_bytes(rnd, sizeof rnd) != 1) return false;
        static const char hex[] = "0123456789abcdef";
        std::string tmp = path + ".new-";
        for (unsigned char c : rnd) {
            tmp += hex[c >> 4];
            tmp += hex[c & 15];
        }
        // O_EXCL fails instead of reusing a leftover name; mode 0600 leaves the key readable by
        // its owner only.
        int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        // fsync runs before linking so the key's bytes reach disk before the final name exists.
        bool ok = WriteAll(fd, fresh.Bytes.data(), KeySize) && fsync(fd) == 0;
        ok = close(fd) == 0 && ok;
        // EEXIST means another creator linked its key first; that counts as success and the other
        // key is used.
        if (ok && link(tmp.c_str(), path.c_str()) != 0 && errno != EEXIST) ok = false;
        unlink(tmp.c_str());
        if (!ok) return false;
        // Re-reading the file instead of using fresh makes every racing creator end with whichever
        // key file won the link.
        bytes = ReadSmallFile(path, KeySize + 1);
        if (!bytes) return false;
    }
    bool good = bytes->size() == KeySize;
    if (good) {
        Key.Bytes.assign(bytes->begin(), bytes->end());
    }
    // The read copy is wiped whatever its size; Key holds the only remaining copy.
    OPENSSL_cleanse(bytes->data(), bytes->size());
    return good;
}

// AES key := HKDF-SHA256(key file bytes, salt = machine id, info).
bool DeriveKey(const SecretBytes& UserKey, SecretBytes& AesKey) {
    std::string salt = MachineId();
    // Without a readable machine id this fixed text is the salt, so derivation still works but the
    // key is then not tied to the machine.
    if (salt.empty()) salt = "no machine id";
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr), &EVP_PKEY_CTX_free);
    if (!ctx) return false;
    // outLen asks HKDF for exactly KeySize bytes; the final comparison rejects any other length.
    AesKey.Bytes.assign(KeySize, 0);
    size_t outLen = KeySize;
    return EVP_PKEY_derive_init(ctx.get()) == 1 && EVP_PKEY_CTX_set_hkdf_md(ctx.get(), EVP_sha256()) == 1 &&
           EVP_PKEY_CTX_set1_hkdf_salt(ctx.get(), reinterpret_cast<const unsigned char*>(salt.data()),
                                       static_cast<int>(salt.size())) == 1 &&
           EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), UserKey.Bytes.data(),
                                      static_cast<int>(UserKey.Bytes.size())) == 1 &&
           EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), reinterpret_cast<const unsigned char*>(KdfInfo),
                                       static_cast<int>(std::strlen(KdfInfo))) == 1 &&
           EVP_PKEY_derive(ctx.get(), AesKey.Bytes.data(), &outLen) == 1 && outLen == KeySize;
}

bool CurrentAesKey(bool Create, SecretBytes& AesKey) {
    SecretBytes userKey;
    // DeriveKey runs only after a key file was loaded; userKey is wiped on return either way.
    return LoadUserKey(Create, userKey) && DeriveKey(userKey, AesKey);
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

} // namespace

std::string HomeFolder() {
    // Only an absolute HOME is taken; a relative or empty one falls through to the password
    // database.
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return home;
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* result = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && result->pw_dir &&
        result->pw_dir[0] == '/')
        return result->pw_dir;
    return std::string();
}

std::string DataProtectFolder() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    if (xdg && xdg[0] == '/')
        base = xdg;
    else {
        std::string home = HomeFolder();
        if (home.empty()) return std::string();
        base = home + "/.config";
    }
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return base + "/tuvrel";
}

std::optional<std::string> ProtectForUser(std::string_view Plain) {
    // Keeps Plain.size() inside int for EVP_EncryptUpdate and the whole output below INT32_MAX,
    // with room for the 29 framing bytes.
    if (Plain.size() > static_cast<size_t>(INT32_MAX) - 64) return std::nullopt;
    SecretBytes key;
    if (!CurrentAesKey(true, key)) return std::nullopt;
    unsigned char nonce[NonceSize];
    if (RAND_bytes(nonce, sizeof nonce) != 1) return std::nullopt;
    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx) return std::nullopt;
    // Layout is format byte, nonce, ciphertext, tag: a 5-byte Plain gives 34 bytes, ciphertext at
    // offset 13 and tag at offset 18.
    std::string out(1 + NonceSize + Plain.size() + TagSize, '\0');
    out[0] = static_cast<char>(FormatByte);
    std::memcpy(out.data() + 1, nonce, NonceSize);
    auto* ct = reinterpret_cast<unsigned char*>(out.data() + 1 + NonceSize);
    int len = 0, fin = 0;
    unsigned char aad = FormatByte;
    // The cipher is chosen first so the IV length can be set to 12 before key and nonce are given;
    // the update with a null output feeds the format byte as associated data.
    if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, NonceSize, nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.Bytes.data(), nonce) != 1 ||
        EVP_EncryptUpdate(ctx.get(), nullptr, &len, &aad, 1) != 1)
        return std::nullopt;
    // An empty Plain skips the update; the value is then format byte, nonce and a tag over the
    // associated data alone.
    if (!Plain.empty() &&
        EVP_EncryptUpdate(ctx.get(), ct, &len, reinterpret_cast<const unsigned char*>(Plain.data()),
                          static_cast<int>(Plain.size())) != 1)
        return std::nullopt;
    // GCM writes no bytes at Final, so the tag is placed directly after the ciphertext.
    if (EVP_EncryptFinal_ex(ctx.get(), ct + Plain.size(), &fin) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, TagSize, ct + Plain.size()) != 1)
        return std::nullopt;
    return out;
}

std::optional<std::string> UnprotectForUser(std::string_view Protected) {
    // Fewer than 29 bytes cannot hold format byte, nonce and tag; the first-byte check also turns
    // away plain hex digests.
    if (Protected.size() < 1 + NonceSize + TagSize || static_cast<unsigned char>(Protected[0]) != FormatByte)
        return std::nullopt;
    // Keeps ctLen inside int for EVP_DecryptUpdate.
    if (Protected.size() > static_cast<size_t>(INT32_MAX)) return std::nullopt;
    SecretBytes key;
    // Create is false: a user without a key file gets nullopt and no key file is made.
    if (!CurrentAesKey(false, key)) return std::nullopt;
    const auto* nonce = reinterpret_cast<const unsigned char*>(Protected.data() + 1);
    const auto* ct = nonce + NonceSize;
    // The last 16 bytes are the tag: a 34-byte value gives ctLen = 34 - 29 = 5.
    size_t ctLen = Protected.size() - 1 - NonceSize - TagSize;
    unsigned char tag[TagSize];
    std::memcpy(tag, ct + ctLen, TagSize);
    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx) return std::nullopt;
    std::string plain(ctLen, '\0');
    int len = 0, fin = 0;
    unsigned char aad = FormatByte;
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, NonceSize, nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.Bytes.data(), nonce) != 1 ||
        EVP_DecryptUpdate(ctx.get(), nullptr, &len, &aad, 1) != 1)
        return std::nullopt;
    if (ctLen > 0 && EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len, ct,
                                       static_cast<int>(ctLen)) != 1)
        return std::nullopt;
    // The tag must be set before DecryptFinal, which fails when the tag, the format byte or any
    // ciphertext byte differs; the plaintext already written is then wiped so no unverified bytes
    // are returned.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, TagSize, tag) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + ctLen, &fin) != 1) {
        OPENSSL_cleanse(plain.data(), plain.size());
        return std::nullopt;
    }
    return plain;
}
