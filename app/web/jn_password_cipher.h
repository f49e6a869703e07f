#pragma once
// The material centre's password cipher: AES-128 in ECB mode under a short key padded to 16 bytes,
// PKCS#7 padding, Base64 with a line break after every 76 characters. The material centre expects
// exactly this form; it hides the password from casual reading and protects nothing.

#include <QByteArray>
#include <QString>

// The password encrypted under the key (1 to 16 UTF-8 bytes; longer keys are cut to 16), as
// Base64 text.
QString encryptPassword(const QString& password, const QString& key);

// One AES-128 block encryption (FIPS 197), in place.
void JNAes128EncryptBlock(const unsigned char key[16], unsigned char block[16]);
// The Base64 form used above: standard alphabet, padding, CR LF after each full run of 76.
QByteArray JNBase64Lines(const QByteArray& bytes);
