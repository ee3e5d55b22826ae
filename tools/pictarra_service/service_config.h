#pragma once

#include <string>
#include <vector>

// One member account. The password is only ever compared, never written out.
struct Account {
    std::string username;
    std::string password;
    bool uploadClearance = true;
};

// What isClientUpdateAvailable answers, field for field.
struct UpdateAnswer {
    bool available = false;
    std::string version;
    std::string releaseDate;
    std::string shortDescription;
    std::string longDescription;
    bool bugfix = false;
    bool features = false;
    bool critical = false;
    std::string informationUrl;
    std::string downloadUrl;
};

struct ServiceConfig {
    int port = 0;  // 0: any free port
    std::string portFile;
    std::string dataDir;
    bool quiet = false;

    std::vector<Account> accounts;
    std::vector<std::string> softwareTokens;
    float minPrice = 1.0f;
    float maxPrice = 100.0f;
    int sessionLifetimeSeconds = 0;  // 0: sessions last until the service stops
    UpdateAnswer update;
    std::vector<std::string> faultRules;
};

inline constexpr const char* kDefaultSoftwareToken = "KX7WQ2MRVZ9HPLB3YC6TNSAE1GUF";
inline constexpr const char* kSoapPath = "/soap/web_service.php";
