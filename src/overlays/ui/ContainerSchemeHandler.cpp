/*
 * Answers the web engine's requests for the container scheme. requestStarted accepts only GET,
 * maps the decoded URL path to a file through resolvedPath, and replies with that file opened
 * read-only and a MIME type taken from its extension. resolvedPath looks inside the canonical
 * container root first. Only for a "/Shared/" path that the container cannot serve does it retry
 * against the canonical shared resource folder.
 */
#include "overlays/ui/ContainerSchemeHandler.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QUrl>
#include <QWebEngineUrlRequestJob>

#include "overlays/NZOverlayInputUtilities.h"

ContainerSchemeHandler::ContainerSchemeHandler(const QString& containerPath, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), root_(QFileInfo(containerPath).canonicalFilePath()) {}

QString ContainerSchemeHandler::resolvedPath(const QString& requestPath) const {
  const QString inContainer = resolvedIn(root_, requestPath);
  static const QString kShared = QStringLiteral("/Shared/");
  if (!inContainer.isEmpty() || !requestPath.startsWith(kShared)) {
    return inContainer;
  }
  const auto shared = NZOverlayInputUtilities::tempSharedResourcePathWithFilename("");
  if (!shared) {
    return {};
  }
  // mid(kShared.size() - 1) keeps the slash, so "/Shared/a.png" becomes "/a.png" below the shared
  // folder.
  return resolvedIn(QFileInfo(QString::fromStdString(*shared)).canonicalFilePath(),
                    requestPath.mid(kShared.size() - 1));
}

QString ContainerSchemeHandler::resolvedIn(const QString& root, const QString& requestPath) {
  // A NUL character in the path is refused before any file system call.
  if (root.isEmpty() || requestPath.contains(QChar(0))) {
    return {};
  }
  const QString joined = QDir::cleanPath(root + QLatin1Char('/') + requestPath);
  // Links are followed before the check, so a link cannot lead out of the container.
  const QFileInfo info(joined);
  const QString canonical = info.canonicalFilePath();
  // Checking for root plus a slash rejects the root itself and sibling folders with the same
  // start, such as "/x/overlay2" for root "/x/overlay".
  if (canonical.isEmpty() || !info.isFile() || !canonical.startsWith(root + QLatin1Char('/'))) {
    return {};
  }
  return canonical;
}

void ContainerSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  if (job->requestMethod() != "GET") {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  const QString path = resolvedPath(job->requestUrl().path(QUrl::FullyDecoded));
  if (path.isEmpty()) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  // The job is the file's parent, so Qt deletes the file with the job, also when the open below
  // fails.
  auto* file = new QFile(path, job);
  if (!file->open(QIODevice::ReadOnly)) {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  // MatchExtension looks only at the file name, not at its content.
  const QByteArray mime = QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchExtension).name().toUtf8();
  job->reply(mime, file);
}
