// A certificate and its key, for TLS servers on loopback in tests.
#pragma once

namespace support {

/// Self-signed for IP 127.0.0.1, valid for a hundred years.
inline constexpr const char* kTestCertificate = R"(-----BEGIN CERTIFICATE-----
MIIBjzCCATagAwIBAgIUAex/9Lx7KDr6rRga5adDjUF2UmEwCgYIKoZIzj0EAwIw
FDESMBAGA1UEAwwJMTI3LjAuMC4xMCAXDTI2MTIyODE5NTMxN1oYDzIxMjYxMjA0
MTk1MzE3WjAUMRIwEAYDVQQDDAkxMjcuMC4wLjEwWTATBgcqhkjOPQIBBggqhkjO
PQMBBwNCAAQnA69mN3qL/wmPK1XVywpbGrCg5kt7wx8j2CGBCxLwMVCvzJZjxr1D
WE/lUmIP5cyyxqNfY4fl22P3149ytY4To2QwYjAdBgNVHQ4EFgQU/DRLZWeFZZjh
Y4KWPCPaojdwF0kwHwYDVR0jBBgwFoAU/DRLZWeFZZjhY4KWPCPaojdwF0kwDwYD
VR0TAQH/BAUwAwEB/zAPBgNVHREECDAGhwR/AAABMAoGCCqGSM49BAMCA0cAMEQC
IFP9LyTvzbetysKwati2QXnA/NNdvfA/5uXu8uYqYovvAiASPDBWeHd77hlxCCpC
Qm79xWEsZ6QY1e3cRN5Jh/7qTw==
-----END CERTIFICATE-----
)";

inline constexpr const char* kTestPrivateKey = R"(-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgl9d5NBAyNrW8O559
/ADWmI5bEDEtChvKVaaimEDrc42hRANCAAQnA69mN3qL/wmPK1XVywpbGrCg5kt7
wx8j2CGBCxLwMVCvzJZjxr1DWE/lUmIP5cyyxqNfY4fl22P3149ytY4T
-----END PRIVATE KEY-----
)";

}  // namespace support
