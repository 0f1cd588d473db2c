// Signs the client's update archive for the publisher of the update folder.
//
//   morlidex-sign --gerar-chaves SECRETA
//   morlidex-sign --chave SECRETA ARQUIVO
//
// --gerar-chaves writes a fresh Ed25519 secret seed (64 hexadecimal digits) to the file
// SECRETA, readable by its owner only, and prints the public key: the value of
// [atualizacao] chave_publica in each installation's Morlidex.install.ini.
// --chave signs ARQUIVO (Morlidex.rar) with the seed of SECRETA and writes the detached
// signature, 64 bytes, to "ARQUIVO.sig"; both files go to the FTP update folder. The
// signature is Ed25519ph (libsodium's multi-part signing: Ed25519 over the archive's
// SHA-512), so that signer and client read the archive in blocks, whatever its size.
#include <sodium.h>

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

int usage()
{
    std::cerr << "uso: morlidex-sign --gerar-chaves SECRETA\n"
                 "     morlidex-sign --chave SECRETA ARQUIVO\n"
                 "  --gerar-chaves grava uma semente secreta Ed25519 nova em SECRETA e mostra a\n"
                 "  chave pública para [atualizacao] chave_publica.\n"
                 "  --chave assina ARQUIVO e grava a assinatura em ARQUIVO.sig.\n";
    return 2;
}

std::string toHex(const unsigned char* data, size_t size)
{
    std::string hex(size * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), data, size);
    hex.resize(size * 2);
    return hex;
}

int generate(const std::string& secretPath)
{
    unsigned char seed[crypto_sign_SEEDBYTES];
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    randombytes_buf(seed, sizeof seed);
    crypto_sign_seed_keypair(pk, sk, seed);

    struct stat st {};
    if (::stat(secretPath.c_str(), &st) == 0) {
        std::cerr << "morlidex-sign: " << secretPath << " já existe; não foi substituído\n";
        return 1;
    }
    const mode_t old = ::umask(077);
    std::ofstream out(secretPath, std::ios::binary);
    ::umask(old);
    out << toHex(seed, sizeof seed) << '\n';
    out.close();
    sodium_memzero(seed, sizeof seed);
    sodium_memzero(sk, sizeof sk);
    if (!out) {
        std::cerr << "morlidex-sign: não foi possível gravar " << secretPath << '\n';
        return 1;
    }
    std::cout << toHex(pk, sizeof pk) << '\n';
    return 0;
}

int sign(const std::string& secretPath, const std::string& archivePath)
{
    std::ifstream keyFile(secretPath);
    std::string hex;
    if (!keyFile || !std::getline(keyFile, hex)) {
        std::cerr << "morlidex-sign: não foi possível ler " << secretPath << '\n';
        return 1;
    }
    while (!hex.empty() && std::isspace(static_cast<unsigned char>(hex.back())))
        hex.pop_back();
    unsigned char seed[crypto_sign_SEEDBYTES];
    size_t len = 0;
    if (hex.size() != crypto_sign_SEEDBYTES * 2 ||
        sodium_hex2bin(seed, sizeof seed, hex.c_str(), hex.size(), nullptr, &len, nullptr) != 0 || len != sizeof seed) {
        std::cerr << "morlidex-sign: " << secretPath << " não contém uma semente de 64 dígitos hexadecimais\n";
        return 1;
    }
    sodium_memzero(hex.data(), hex.size());
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_seed_keypair(pk, sk, seed);
    sodium_memzero(seed, sizeof seed);

    std::ifstream in(archivePath, std::ios::binary);
    if (!in) {
        sodium_memzero(sk, sizeof sk);
        std::cerr << "morlidex-sign: não foi possível ler " << archivePath << '\n';
        return 1;
    }
    crypto_sign_state state;
    crypto_sign_init(&state);
    std::vector<char> block(1 << 20);
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        if (in.gcount() > 0)
            crypto_sign_update(&state, reinterpret_cast<const unsigned char*>(block.data()),
                               static_cast<unsigned long long>(in.gcount()));
    }
    if (in.bad()) {
        sodium_memzero(sk, sizeof sk);
        std::cerr << "morlidex-sign: erro de leitura em " << archivePath << '\n';
        return 1;
    }
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_final_create(&state, sig, nullptr, sk);
    sodium_memzero(sk, sizeof sk);

    const std::string sigPath = archivePath + ".sig";
    std::ofstream out(sigPath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(sig), sizeof sig);
    out.close();
    if (!out) {
        std::cerr << "morlidex-sign: não foi possível gravar " << sigPath << '\n';
        return 1;
    }
    std::cout << sigPath << '\n';
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (sodium_init() < 0) {
        std::cerr << "morlidex-sign: libsodium indisponível\n";
        return 1;
    }
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "--gerar-chaves")
        return generate(args[1]);
    if (args.size() == 3 && args[0] == "--chave")
        return sign(args[1], args[2]);
    return usage();
}
