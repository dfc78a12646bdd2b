#pragma once

// The one local user, built once from the environment, and the environment
// reading it goes through.

#include <string>
#include <string_view>

#include "common/types.h"

namespace QmEnv {

/// Each UTF-16 unit as UTF-8: a high surrogate followed by a low one as the
/// combined code point, any other surrogate unit as U+FFFD.
std::string WideToUtf8(std::u16string_view units);

/// The variable's value when it is set and not empty, else the fallback.
std::string Text(const char* name, std::string_view fallback);

} // namespace QmEnv

namespace Libraries::Np {

struct User {
    s32 user_id = 1;
    std::string user_name;
    bool logged_in = true;
    std::string npid;
    std::string password;
    std::string token;
    bool online_enabled = false;
    std::string country;
    std::string language;
    u8 age = 30;
    std::string birth_date = "1994-01-01";
};

/// The profile as the environment gives it now.
User UserFromEnvironment();

class UserManager {
public:
    const User& LocalUser() const { return user; }

private:
    friend class UserSettingsImpl;
    UserManager() : user(UserFromEnvironment()) {}
    User user;
};

class UserSettingsImpl {
public:
    /// Built on first use, read only afterwards.
    static UserManager& GetInstance() {
        static UserManager manager;
        return manager;
    }
};

} // namespace Libraries::Np
