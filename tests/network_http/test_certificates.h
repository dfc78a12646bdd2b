#pragma once

// Certificates made by openssl for the TLS servers of the tests: a CA
// (ca.pem, ca.key, ca.der), a second CA that signs nothing here (other.pem),
// the server's certificate for 127.0.0.1 signed by the first (server.pem,
// server.key), and one the first CA signed whose only name is its subject's
// common name 127.0.0.1, without subjectAltName (cn_only.pem, cn_only.key).

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace Libraries::Http {

/// Writes the files into `dir`; the first command that fails, or "".
inline std::string MakeTestCertificates(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    const std::string d = dir.string();
    std::ofstream(dir / "server.ext")
        << "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
           "extendedKeyUsage=serverAuth\n";
    std::ofstream(dir / "cn_only.ext") << "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
    const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    const std::string ca_ext =
        "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign";
    const std::string commands[] = {
        fmt::format("openssl req -x509 {} -keyout {}/ca.key -out {}/ca.pem -days 2 "
                    "-subj /CN=qm-test-ca {}",
                    ec, d, d, ca_ext),
        fmt::format("openssl req -x509 {} -keyout {}/other.key -out {}/other.pem -days 2 "
                    "-subj /CN=qm-other-ca {}",
                    ec, d, d, ca_ext),
        fmt::format("openssl req {} -keyout {}/server.key -out {}/server.csr "
                    "-subj /CN=127.0.0.1",
                    ec, d, d),
        fmt::format("openssl x509 -req -in {}/server.csr -CA {}/ca.pem -CAkey {}/ca.key "
                    "-CAcreateserial -out {}/server.pem -days 2 -extfile {}/server.ext",
                    d, d, d, d, d),
        fmt::format("openssl x509 -in {}/ca.pem -outform der -out {}/ca.der", d, d),
        fmt::format("openssl req {} -keyout {}/cn_only.key -out {}/cn_only.csr "
                    "-subj /CN=127.0.0.1",
                    ec, d, d),
        fmt::format("openssl x509 -req -in {}/cn_only.csr -CA {}/ca.pem -CAkey {}/ca.key "
                    "-CAcreateserial -out {}/cn_only.pem -days 2 -extfile {}/cn_only.ext",
                    d, d, d, d, d),
    };
    for (const std::string& command : commands) {
        if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
            return command;
        }
    }
    return "";
}

/// The certificates in a folder of their own under the temporary folder
/// (qm_NAME_PID), removed with the object.
class TestCertificates {
public:
    explicit TestCertificates(const std::string& name)
        : dir(std::filesystem::temp_directory_path() / fmt::format("qm_{}_{}", name, getpid())),
          failed(MakeTestCertificates(dir)) {}
    ~TestCertificates() {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    TestCertificates(const TestCertificates&) = delete;
    TestCertificates& operator=(const TestCertificates&) = delete;

    const std::filesystem::path dir;
    /// The openssl command that failed, or "".
    const std::string failed;
};

inline std::string ReadTestFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace Libraries::Http
