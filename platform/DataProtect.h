// Per-user protection of small secrets (the stored password digest).
//
// A random 32-byte key is kept in "<config>/tuvrel/datakey" (mode 0600; the folder is created
// 0700), where <config> is $XDG_CONFIG_HOME when that is an absolute path, else ~/.config. The
// AES-256-GCM key is derived with HKDF/SHA-256 from the key file's bytes and the machine id
// (/etc/machine-id, or the file named by $TUVREL_MACHINE_ID_FILE), so a key file copied to another
// machine, or another user's key file, does not open the value.
//
// A protected value is binary: the byte 0x01, a 12-byte nonce, the ciphertext and a 16-byte tag.
// Its first byte is never a hexadecimal digit, so it can never be mistaken for a plain
// 40-hex-digit digest.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// Protects Plain for the current user; creates the key file on first use. nullopt when no key can
// be had (the config folder cannot be created or the key file is unreadable or malformed).
std::optional<std::string> ProtectForUser(std::string_view Plain);

// Opens a value made by ProtectForUser. nullopt when it was made with another key or on another
// machine, was altered or cut, or when the current user has no key file (none is created).
std::optional<std::string> UnprotectForUser(std::string_view Protected);

// The user's home: $HOME when it is a full path, else the home of the user's entry in the password
// database (a program started without HOME, by cron or a service); empty when there is neither.
std::string HomeFolder();

// The folder that holds the key file ("<config>/tuvrel"); empty when no home folder is known.
std::string DataProtectFolder();
