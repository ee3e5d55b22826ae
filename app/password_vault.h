#pragma once

#include <QString>

#include <optional>

// Where the remembered password is kept: the desktop's keyring, never a file in clear text.
class TPasswordVault {
  public:
    virtual ~TPasswordVault() = default;
    // The remembered password, empty when none is; nothing when the keyring cannot be reached.
    virtual std::optional<QString> Read() = 0;
    // False when the keyring cannot be reached.
    virtual bool Write(const QString& password) = 0;
    // False when the keyring cannot be reached.
    virtual bool Clear() = 0;
};

// The desktop's Secret Service (or KWallet) through QtKeychain, as the entry "Options/Password"
// of the program. A keyring that does not answer within a few seconds (no session bus, a
// prompt nobody answers) counts as unreachable for the rest of the run, so that it never holds
// the window up.
class TKeychainVault : public TPasswordVault {
  public:
    static constexpr int kDefaultTimeoutMs = 3000;

    explicit TKeychainVault(int timeoutMs = kDefaultTimeoutMs);

    std::optional<QString> Read() override;
    bool Write(const QString& password) override;
    bool Clear() override;

    // True once the keyring failed to answer or could not be reached.
    bool GaveUp() const { return FGaveUp; }

  private:
    int FTimeoutMs;
    bool FGaveUp = false;
};
