/*
 * Checks the reader and writer of S3's XML bodies. S3XML::collect turns a document into a flat
 * list of start and end events with their paths, under limits on depth and element count, and the
 * tests look at it directly as well as through the functions that parse listings, errors, buckets
 * and upload ids. Damaged input is treated in two ways: collect throws a protocol error, while
 * parseError and parseDeleteFailures return an empty result. The remaining tests compare request
 * bodies and dates with literals.
 */
#include "s3/S3XML.h"

#include "files/SFTPError.h"

#include <QTimeZone>
#include <gtest/gtest.h>

using namespace kol;

namespace {

// Gives the detail of the protocol error, or an empty string when the document was accepted, so
// one comparison covers both outcomes.
QString protocolText(const QByteArray& body)
{
    try {
        S3XML::collect(body);
    } catch (const SFTPError& error) {
        EXPECT_EQ(error.kind(), SFTPError::Kind::protocolError);
        return error.detail();
    }
    return {};
}

// Closing tags are prepended because the innermost element must close first: nested(2) gives
// "<e0><e1>t</e1></e0>".
QByteArray nested(int levels)
{
    QByteArray open, close;
    for (int i = 0; i < levels; ++i) {
        open += "<e" + QByteArray::number(i) + ">";
        close.prepend("</e" + QByteArray::number(i) + ">");
    }
    return open + "t" + close;
}

const char kUnreadable[] = "réponse XML illisible du serveur S3";
const char kTooComplex[] = "réponse XML du serveur S3 trop complexe (trop d'éléments ou trop imbriquée)";

} // namespace

TEST(S3XML, ListingWithOrWithoutNamespacePrefixes)
{
    const QByteArray plain = R"(<?xml version="1.0"?>
<ListBucketResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/"><Name>b</Name>
<IsTruncated>true</IsTruncated><NextContinuationToken>tok+%20</NextContinuationToken>
<Contents><Key>a.txt</Key><Size> 42	</Size><LastModified>2024-05-01T10:20:30.123Z</LastModified><ETag>"abc"</ETag></Contents>
<Contents><Size>7</Size></Contents>
<CommonPrefixes><Prefix>dossier/</Prefix></CommonPrefixes></ListBucketResult>)";
    QByteArray prefixed = plain;
    // The order matters: the first step also prefixes closing tags and the XML declaration, and
    // the next two repair them. The prefix is never declared in the document, so the reader must
    // accept it without resolving namespaces.
    prefixed.replace("<", "<s3:").replace("<s3:/", "</s3:").replace("<s3:?xml", "<?xml");
    for (const QByteArray& body : {plain, prefixed}) {
        const S3XML::ListPage page = S3XML::parseList(body);
        ASSERT_EQ(page.objects.size(), 2);
        EXPECT_EQ(page.objects[0].key, "a.txt");
        // The size is written between a blank and a tab, which are trimmed before the number is
        // read.
        EXPECT_EQ(page.objects[0].size, 42u);
        // The quotes around the ETag are removed.
        EXPECT_EQ(page.objects[0].etag, "abc");
        EXPECT_EQ(page.objects[0].modified, QDateTime(QDate(2024, 5, 1), QTime(10, 20, 30, 123), QTimeZone::utc()));
        EXPECT_EQ(page.objects[1].key, "");  // a Contents without Key
        EXPECT_EQ(page.objects[1].size, 7u);
        EXPECT_EQ(page.prefixes, QList<QString>{"dossier/"});
        EXPECT_TRUE(page.isTruncated);
        // The token is opaque and is returned as received, with its "+" and "%20" intact.
        EXPECT_EQ(page.nextToken, "tok+%20");
    }
}

TEST(S3XML, SizesThatDoNotReadAreZero)
{
    // A leading "+" is read, the largest 64-bit value still fits, and one more gives 0 instead of
    // wrapping. A bad size does not make the listing fail.
    const std::pair<const char*, uint64_t> cases[] = {
        {" 42 ", 42}, {"+5", 5}, {"-0", 0}, {"abc", 0}, {"-1", 0}, {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", 0}, {"", 0}, {"4 2", 0},
    };
    for (const auto& [text, size] : cases) {
        const QByteArray body = QByteArray("<ListBucketResult><Contents><Size>") + text + "</Size></Contents></ListBucketResult>";
        EXPECT_EQ(S3XML::parseList(body).objects.value(0).size, size) << text;
    }
}

TEST(S3XML, UrlEncodedKeysAreDecodedUnlessMalformed)
{
    // The encoding type is recognised whatever its case. Decoding is per key, so one malformed key
    // does not affect its neighbours.
    const QByteArray body = "<ListBucketResult><EncodingType>URL</EncodingType>"
                            "<Contents><Key>dossier/a%2Bb+c</Key></Contents><Contents><Key>100%</Key></Contents>"
                            "<Contents><Key>%FF+x</Key></Contents><Contents><Key>%C3%A9t%C3%A9</Key></Contents>"
                            "<CommonPrefixes><Prefix>a+b%2F</Prefix></CommonPrefixes></ListBucketResult>";
    const auto page = S3XML::parseList(body);
    ASSERT_EQ(page.objects.size(), 4);
    // "+" becomes a space before the escapes are decoded. The other way round, the "+" that comes
    // from %2B would be lost as a space too.
    EXPECT_EQ(page.objects[0].key, "dossier/a+b c");
    // An escape without its two digits leaves the key as received.
    EXPECT_EQ(page.objects[1].key, "100%");
    EXPECT_EQ(page.objects[2].key, "%FF+x");  // invalid UTF-8: as received, "+" included
    EXPECT_EQ(page.objects[3].key, "été");
    EXPECT_EQ(page.prefixes, QList<QString>{"a b/"});
}

TEST(S3XML, LimitsOfTheReader)
{
    // Sixteen levels are read and the seventeenth is refused.
    EXPECT_EQ(protocolText(nested(16)), QString());
    EXPECT_EQ(protocolText(nested(17)), kTooComplex);
    // Below level 4 nothing is reported, but the document is read.
    const auto events = S3XML::collect(nested(16));
    // Four reported levels give a start and an end each, hence 8.
    ASSERT_EQ(events.size(), 8);
    EXPECT_EQ(events[3].path, "e0/e1/e2/e3");
    // This is the end of e3. The "t" sits twelve levels deeper, in e15, and does not rise into the
    // text of an ancestor.
    EXPECT_EQ(events[4].text, "");

    QByteArray many = "<r>";
    for (int i = 0; i < 1'000'000; ++i)
        many += "<a/>";
    EXPECT_EQ(protocolText(many + "</r>"), kTooComplex);  // 1,000,001 start tags
    // Removes one "<a/>", which leaves 999,999 of them plus the root: exactly 1,000,000 start
    // tags, the most that is accepted.
    many.chop(4);
    EXPECT_EQ(protocolText(many + "</r>"), QString());

    EXPECT_EQ(protocolText(""), kUnreadable);
    EXPECT_EQ(protocolText("<a><b></a>"), kUnreadable);
}

TEST(S3XML, DocumentTypesAreRefused)
{
    // Entity b stands for four times a, so 4 characters in the body would grow to 40, and further
    // levels would multiply that again. The document is refused instead of expanded.
    const QByteArray bomb = R"(<?xml version="1.0"?><!DOCTYPE Error [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;">]>
<Error><Code>&b;</Code></Error>)";
    EXPECT_EQ(protocolText(bomb), kUnreadable);
    // parseError gives nullopt here, so a caller reading an error reply does not get a second
    // exception.
    EXPECT_EQ(S3XML::parseError(bomb), std::nullopt);
}

TEST(S3XML, NamesPathsAndText)
{
    // Long names and text of children stay out of their parent's text.
    const QByteArray body = "<Error>a<Code>X</Code>b<" + QByteArray(65, 'n') + ">lost</" + QByteArray(65, 'n')
        + "><![CDATA[<c>]]></Error>";
    const auto events = S3XML::collect(body);
    // The start and end of Error and of Code. The element with a name of 65 characters is not
    // reported, and its text "lost" appears nowhere.
    ASSERT_EQ(events.size(), 4);
    EXPECT_EQ(events[2].path, "Error/Code");
    // The pieces around the child elements are joined, and CDATA counts as plain text.
    EXPECT_EQ(events[3].text, "ab<c>");
}

TEST(S3XML, ErrorDocuments)
{
    EXPECT_EQ(S3XML::parseError("<Error><Code>NoSuchKey</Code></Error>"),
              (S3XML::ErrorBody{"NoSuchKey", "", std::nullopt}));
    // An empty Code still makes an error document; it is the absence of the element, as in the
    // next case, that gives nullopt.
    EXPECT_EQ(S3XML::parseError("<Error><Code></Code><Message>m</Message><BucketRegion>eu-west-3</BucketRegion></Error>"),
              (S3XML::ErrorBody{"", "m", "eu-west-3"}));
    EXPECT_EQ(S3XML::parseError("<Error><Message>m</Message></Error>"), std::nullopt);
    EXPECT_EQ(S3XML::parseError(""), std::nullopt);
    // An unfinished page that is not XML from S3 also gives nullopt and does not throw.
    EXPECT_EQ(S3XML::parseError("<html>"), std::nullopt);
}

TEST(S3XML, BucketsUploadIdsAndDeleteFailures)
{
    const auto buckets = S3XML::parseBuckets(
        "<ListAllMyBucketsResult><Buckets><Bucket><Name>a</Name><CreationDate>2024-01-02T03:04:05Z</CreationDate>"
        "</Bucket><Bucket><CreationDate>x</CreationDate></Bucket><Bucket><Name>b</Name></Bucket></Buckets>"
        "</ListAllMyBucketsResult>");
    // Three buckets are listed and two returned: the one without a name is skipped.
    ASSERT_EQ(buckets.size(), 2);
    EXPECT_EQ(buckets[0].created, QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), QTimeZone::utc()));
    EXPECT_EQ(buckets[1].name, "b");
    // A missing date leaves the field empty and keeps the bucket.
    EXPECT_EQ(buckets[1].created, std::nullopt);

    // An empty UploadId is passed over in favour of the next one, since an empty id could not name
    // an upload.
    EXPECT_EQ(S3XML::parseUploadID("<InitiateMultipartUploadResult><UploadId></UploadId><UploadId>u1</UploadId>"
                                   "</InitiateMultipartUploadResult>"),
              "u1");
    EXPECT_EQ(S3XML::parseUploadID("<x/>"), std::nullopt);

    const auto failures = S3XML::parseDeleteFailures(
        "<DeleteResult><Deleted><Key>ok</Key></Deleted><Error><Key>k</Key><Code>AccessDenied</Code></Error>"
        "</DeleteResult>");
    // Deleted entries are left out, and the missing message becomes an empty string.
    EXPECT_EQ(failures, (QList<S3XML::DeleteFailure>{{"k", "AccessDenied", ""}}));
    // An unreadable reply gives an empty list, so this list alone does not prove that the deletion
    // succeeded.
    EXPECT_TRUE(S3XML::parseDeleteFailures("broken").isEmpty());
}

TEST(S3XML, RequestBodies)
{
    // Keys are escaped as XML text, so "<" and "&" in a name cannot break the document.
    EXPECT_EQ(S3XML::deleteRequest({"a<b&c", "d"}),
              R"(<?xml version="1.0" encoding="UTF-8"?><Delete><Quiet>true</Quiet><Object><Key>a&lt;b&amp;c</Key></Object>)"
              "<Object><Key>d</Key></Object></Delete>");
    EXPECT_EQ(S3XML::deleteRequest({}), R"(<?xml version="1.0" encoding="UTF-8"?><Delete><Quiet>true</Quiet></Delete>)");
    // ETags keep the quotes they are given, escaped as &quot;, and the parts are written in the
    // order received.
    EXPECT_EQ(S3XML::completeRequest({{1, "\"e1\""}, {2, "e'2"}}),
              R"(<?xml version="1.0" encoding="UTF-8"?><CompleteMultipartUpload><Part><PartNumber>1</PartNumber>)"
              "<ETag>&quot;e1&quot;</ETag></Part><Part><PartNumber>2</PartNumber><ETag>e&apos;2</ETag></Part>"
              "</CompleteMultipartUpload>");
    // These two regions need no configuration, so there is no body at all, as opposed to an empty
    // one.
    EXPECT_EQ(S3XML::createBucketRequest("us-east-1"), std::nullopt);
    EXPECT_EQ(S3XML::createBucketRequest("auto"), std::nullopt);
    const auto body = S3XML::createBucketRequest("eu-west-3");
    ASSERT_TRUE(body);
    EXPECT_TRUE(body->endsWith("<LocationConstraint>eu-west-3</LocationConstraint></CreateBucketConfiguration>"));
    // What we write, we read back.
    const auto events = S3XML::collect(*body);
    // The last event is the end of the root, which shows that the document closes properly.
    EXPECT_EQ(events.last().path, "CreateBucketConfiguration");
}

TEST(S3XML, Dates)
{
    // 12:20:30 at +02:00 and 10:20:30Z are the same instant, and the comparisons are made on
    // instants.
    const QDateTime instant(QDate(2024, 5, 1), QTime(10, 20, 30), QTimeZone::utc());
    EXPECT_EQ(S3XML::dateFromISO("2024-05-01T10:20:30Z"), instant);
    EXPECT_EQ(S3XML::dateFromISO(" \n2024-05-01T10:20:30.000Z\t"), instant);
    EXPECT_EQ(S3XML::dateFromISO("2024-05-01T12:20:30+02:00"), instant);
    // A time without a zone is refused rather than taken as local or UTC, and month 13 is not
    // carried over into the next year.
    for (const char* bad : {"2024-05-01T10:20:30", "2024-05-01", "x", "2024-13-01T10:20:30Z"})
        EXPECT_EQ(S3XML::dateFromISO(bad), std::nullopt) << bad;
    EXPECT_EQ(S3XML::dateFromHTTP("Wed, 01 May 2024 10:20:30 GMT"), instant);
    // The HTTP form is stricter than the ISO one: a leading blank is enough to refuse it, and GMT
    // must be written.
    for (const char* bad : {" Wed, 01 May 2024 10:20:30 GMT", "Wed, 01 May 2024 10:20:30", "2024-05-01T10:20:30Z"})
        EXPECT_EQ(S3XML::dateFromHTTP(bad), std::nullopt) << bad;
}
