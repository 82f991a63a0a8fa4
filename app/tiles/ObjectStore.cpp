#include "ObjectStore.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>

#include <cpl_conv.h>

#include <map>
#include <mutex>
#include <set>

namespace ObjectStore {

namespace {

QString env(const char *key)
{
    return QString::fromLocal8Bit(qgetenv(key)).trimmed();
}

QString profileName()
{
    for (const char *key : {"AWS_PROFILE", "AWS_DEFAULT_PROFILE"})
        if (!env(key).isEmpty())
            return env(key);
    return QStringLiteral("default");
}

// The keys of one section of an AWS ini file: "[name]" in the credentials
// file; "[profile name]" (or "[default]") in the config file.
std::map<QString, QString> section(const QString &path, const QString &name)
{
    std::map<QString, QString> out;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return out;
    bool inside = false;
    const QStringList wanted{name, QStringLiteral("profile ") + name};
    for (const QByteArray &raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inside = wanted.contains(line.mid(1, line.indexOf(QLatin1Char(']')) - 1).simplified());
            continue;
        }
        const int eq = line.indexOf(QLatin1Char('='));
        if (inside && eq > 0 && !line.startsWith(QLatin1Char('#')) && !line.startsWith(QLatin1Char(';')))
            out[line.left(eq).trimmed().toLower()] = line.mid(eq + 1).trimmed();
    }
    return out;
}

QString configFile()
{
    const QString given = env("AWS_CONFIG_FILE");
    return given.isEmpty() ? QDir::homePath() + QStringLiteral("/.aws/config") : given;
}

QString credentialsFile()
{
    const QString given = env("AWS_SHARED_CREDENTIALS_FILE");
    return given.isEmpty() ? QDir::homePath() + QStringLiteral("/.aws/credentials") : given;
}

// GDAL options this module set, so that a setting that went away goes too.
std::set<QByteArray> &ownOptions()
{
    static std::set<QByteArray> keys;
    return keys;
}

// Takes back an option this module set.
void drop(const char *key)
{
    if (ownOptions().erase(key))
        CPLSetConfigOption(key, nullptr);
}

// Sets GDAL's option `key` unless the user gave it in the environment.
void hand(const char *key, const QString &value)
{
    if (!qgetenv(key).isEmpty() || value.isEmpty()) {
        drop(key);
        return;
    }
    CPLSetConfigOption(key, value.toUtf8().constData());
    ownOptions().insert(key);
}

} // namespace

bool isObjectName(const QString &name)
{
    return name.startsWith(QLatin1String("s3://"), Qt::CaseInsensitive)
        || name.startsWith(QLatin1String("/vsis3/"));
}

QByteArray gdalName(const QString &name)
{
    if (!isObjectName(name))
        return name.toUtf8();
    applyAwsSettings();
    if (name.startsWith(QLatin1String("/vsis3/")))
        return name.toUtf8();
    return "/vsis3/" + name.mid(5).toUtf8();
}

void applyAwsSettings()
{
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    const std::map<QString, QString> config = section(configFile(), profileName());
    // The endpoint: GDAL's own option, else the AWS tools' ones, as a URL.
    QString endpoint = env("AWS_S3_ENDPOINT");
    for (const char *key : {"AWS_ENDPOINT_URL_S3", "AWS_ENDPOINT_URL"})
        if (endpoint.isEmpty())
            endpoint = env(key);
    if (endpoint.isEmpty()) {
        auto found = config.find(QStringLiteral("endpoint_url"));
        if (found != config.end())
            endpoint = found->second;
    }
    const int scheme = endpoint.indexOf(QLatin1String("://"));
    if (scheme > 0) {
        // GDAL takes host[:port] and the scheme apart; such stores (MinIO,
        // Ceph, ...) address buckets by path.
        const bool https = endpoint.left(scheme).compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
        QString host = endpoint.mid(scheme + 3);
        while (host.endsWith(QLatin1Char('/')))
            host.chop(1);
        CPLSetConfigOption("AWS_S3_ENDPOINT", host.toUtf8().constData());
        ownOptions().insert("AWS_S3_ENDPOINT");
        hand("AWS_HTTPS", https ? QStringLiteral("YES") : QStringLiteral("NO"));
        hand("AWS_VIRTUAL_HOSTING", QStringLiteral("FALSE"));
    } else {
        // None, or host[:port] in GDAL's own option: GDAL reads that itself.
        for (const char *key : {"AWS_S3_ENDPOINT", "AWS_HTTPS", "AWS_VIRTUAL_HOSTING"})
            drop(key);
    }
    hand("CPL_AWS_CREDENTIALS_FILE", env("AWS_SHARED_CREDENTIALS_FILE"));
}

QString withoutSecrets(QString message)
{
    QStringList secrets;
    for (const char *key : {"AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN"}) {
        secrets << env(key);
        secrets << QString::fromUtf8(CPLGetConfigOption(key, ""));
    }
    const std::map<QString, QString> credentials = section(credentialsFile(), profileName());
    const std::map<QString, QString> config = section(configFile(), profileName());
    for (const auto *keys : {&credentials, &config})
        for (const char *key : {"aws_access_key_id", "aws_secret_access_key", "aws_session_token"}) {
            auto found = keys->find(QString::fromLatin1(key));
            if (found != keys->end())
                secrets << found->second;
        }
    for (const QString &secret : secrets)
        if (secret.size() >= 4)
            message.replace(secret, QStringLiteral("***"));
    // Signed URLs carry the key and the signature in their query.
    static const QRegularExpression signedQuery(
        QStringLiteral("(X-Amz-(Credential|Signature|Security-Token)|AWSAccessKeyId|Signature)=[^&\\s\"'<>]*"),
        QRegularExpression::CaseInsensitiveOption);
    message.replace(signedQuery, QStringLiteral("\\1=***"));
    return message;
}

} // namespace ObjectStore
