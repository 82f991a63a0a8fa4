#ifndef OBJECTSTORE_H
#define OBJECTSTORE_H

#include <QByteArray>
#include <QString>

// Layers in S3-compatible object stores: s3://bucket/key and /vsis3/
// names, read through GDAL with the endpoint, region and credentials of
// the standard AWS environment variables and files. What GDAL does not
// read itself is handed to it in its own options: AWS_ENDPOINT_URL_S3,
// AWS_ENDPOINT_URL and the profile's endpoint_url (as AWS_S3_ENDPOINT,
// AWS_HTTPS and path-style addressing), an AWS_S3_ENDPOINT given as a URL,
// and AWS_SHARED_CREDENTIALS_FILE.
namespace ObjectStore {

// Whether `name` is an object in a store (s3:// or /vsis3/).
bool isObjectName(const QString &name);

// The name GDAL opens for s3://bucket/key: /vsis3/bucket/key; other names
// as they are. Brings the AWS settings up to date for GDAL first.
QByteArray gdalName(const QString &name);

// Hands GDAL what it does not read of the AWS settings; called before
// each open of an object, so changed settings count.
void applyAwsSettings();

// `message` with the credentials in use (keys, secret, session token, and
// signatures in URLs) blotted out, for messages and log lines.
QString withoutSecrets(QString message);

} // namespace ObjectStore

#endif
