#pragma once
#include "login/loginsession.h"

#include <QDateTime>

// The sessions the suites log in with, as the login form would set them.

// The administrator, rights 3, logged in now; a main window then applies the
// rights itself (ApplyRights(3)).
inline void setAdminSession()
{
    LoginSession s;
    s.LoginCode = QStringLiteral("Admin");
    s.LoginName = QStringLiteral("系统管理员");
    s.LoginRights = 3;
    s.LoginTime = QDateTime::currentDateTime();
    LoginSession::set(s);
}

// The clerk 001 王制单, the maker of the bills the bill suites write, with
// the rights of the bill windows (单据处理, level 2).
inline void setClerkSession()
{
    LoginSession s;
    s.LoginCode = QStringLiteral("001");
    s.LoginName = QStringLiteral("王制单");
    s.LoginRights = 2;
    LoginSession::set(s);
}
