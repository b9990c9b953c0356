#!/usr/bin/python3
"""Signs a fixed table of S3 requests with botocore (the copy inside Debian's awscli), the clock
pinned, and prints the inputs with botocore's canonical requests, Authorization headers and
presigned links as JSON. The unit tests compare Kolvenmark's signer with the checked-in output;
the end-to-end test runs this again and compares with it live.

Run with the system interpreter: /usr/bin/python3 tests/peers/s3/sigv4_oracle.py > fixture.json
"""
import datetime
import json
import sys
from urllib.parse import quote

import awscli  # noqa: F401  (puts the vendored botocore on the path)
import botocore.auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials


class PinnedClock(datetime.datetime):
    now_value = None

    @classmethod
    def utcnow(cls):
        return cls.now_value


class PinnedDatetime:
    datetime = PinnedClock


botocore.auth.datetime = PinnedDatetime


def enc(text, keep_slash=False):
    return quote(text, safe='-_.~/' if keep_slash else '-_.~')


CASES = [
    dict(name='list buckets', method='GET', host='s3.eu-west-3.amazonaws.com', port=0, secure=True,
         style='path', bucket=None, key=None, region='eu-west-3', query=[], headers=[]),
    dict(name='key with spaces, plus, percent, tilde, accent, double slash', method='GET',
         host='minio.example.net', port=9000, secure=False, style='path', bucket='photos',
         key='2024/a b+c%d~é//x.jpg', region='us-east-1', query=[], headers=[]),
    dict(name='virtual-hosted with repeated and empty query names', method='GET',
         host='s3.eu-west-1.amazonaws.com', port=0, secure=True, style='virtual', bucket='archive-01',
         key=None, region='eu-west-1',
         query=[['list-type', '2'], ['prefix', 'dossier/sous dossier/'], ['delimiter', '/'],
                ['a', '2'], ['a', '1'], ['uploads', ''], ['empty', '']],
         headers=[]),
    dict(name='put with metadata, md5 and an unsigned content type', method='PUT',
         host='s3.fr-par.scw.cloud', port=0, secure=True, style='virtual', bucket='sauvegardes',
         key='serveurs/web01/nginx.conf', region='fr-par', query=[],
         headers=[['x-amz-meta-note', '  deux   mots\t'], ['content-md5', 'XrY7u+Ae7tCTyyK7j1rNww=='],
                  ['content-type', 'text/plain']],
         body='server { listen 80; }\n'),
    dict(name='copy source and a stored payload hash', method='PUT', host='s3.amazonaws.com', port=0,
         secure=True, style='path', bucket='my.bucket', key='new name.txt', region='us-east-1', query=[],
         headers=[['x-amz-copy-source', '/my.bucket/old%20name.txt'], ['x-amz-metadata-directive', 'COPY']],
         payload_hash='5f70bf18a086007016e948b04aed3b82103a36bea41755b6cddfaf10ace3c6ef'),
    dict(name='IPv6 server on another port', method='HEAD', host='::1', port=9000, secure=False,
         style='path', bucket='b1', key='k', region='us-east-1', query=[], headers=[]),
    dict(name='multipart part', method='PUT', host='storage.local', port=8443, secure=True, style='path',
         bucket='data', key='gros/fichier.bin', region='ap-southeast-2',
         query=[['partNumber', '3'], ['uploadId', 'VXBsb2FkIElEIGZvciA2aWWpbmcncyBteS1tb3ZpZS5tMnRzIHVwbG9hZA']],
         headers=[], body='x' * 1000),
    dict(name='delete objects', method='POST', host='127.0.0.1', port=9000, secure=False, style='path',
         bucket='photos', key=None, region='us-east-1', query=[['delete', '']],
         headers=[['content-md5', 'abcd'], ['content-type', 'application/xml']],
         body='<?xml version="1.0" encoding="UTF-8"?><Delete><Quiet>true</Quiet></Delete>'),
]

PRESIGNED = [
    dict(name='object with spaces and accents', host='s3.eu-west-3.amazonaws.com', port=0, secure=True,
         style='virtual', bucket='photos', key='a b/é.txt', region='eu-west-3', expires=3600),
    dict(name='explicit port, path style', host='minio.local', port=9000, secure=False, style='path',
         bucket='My_Bucket', key='dossier/rapport 2024.pdf', region='us-east-1', expires=604800),
    dict(name='IPv6 server', host='fd00::5', port=9443, secure=True, style='path', bucket='b1',
         key='x', region='garage', expires=1),
]

WHEN = datetime.datetime(2024, 3, 5, 7, 8, 9)
ACCESS = 'AKIDEXAMPLE'
SECRET = 'wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY'


def address(case):
    host = case['host']
    path = '/'
    if case['bucket'] is not None:
        if case['style'] == 'virtual':
            host = case['bucket'] + '.' + host
        else:
            path += enc(case['bucket'])
    if case['key'] is not None:
        if path != '/':
            path += '/'
        path += enc(case['key'], keep_slash=True)
    if ':' in host:
        host = '[' + host + ']'
    default = 443 if case['secure'] else 80
    if case['port'] >= 1 and case['port'] != default:
        host += ':%d' % case['port']
    return ('https' if case['secure'] else 'http') + '://' + host + path, host, path


def signed(case, credentials):
    url, host, _ = address(case)
    query = '&'.join(enc(n) + '=' + enc(v) for n, v in case['query'])
    if query:
        url += '?' + query
    headers = {}
    for name, value in case['headers']:
        if name.startswith('x-amz-') or name == 'content-md5':
            headers[name] = value
    body = case.get('body')
    request = AWSRequest(method=case['method'], url=url, headers=headers,
                         data=body.encode('utf-8') if body is not None else None)
    # botocore drops the brackets of an IPv6 host when it derives the Host value itself.
    request.headers['host'] = host
    if 'payload_hash' in case:
        request.headers['X-Amz-Content-SHA256'] = case['payload_hash']
        request.context['payload_signing_enabled'] = True
    signer = botocore.auth.S3SigV4Auth(credentials, 's3', case['region'])
    if 'payload_hash' in case:
        signer.payload = lambda _request, value=case['payload_hash']: value
    seen = []
    original = signer.canonical_request
    signer.canonical_request = lambda r: seen.append(original(r)) or seen[-1]
    signer.add_auth(request)
    return seen[0], request.headers['Authorization']


def presigned(case, credentials):
    url, host, _ = address(case)
    request = AWSRequest(method='GET', url=url, headers={'host': host})
    signer = botocore.auth.S3SigV4QueryAuth(credentials, 's3', case['region'], expires=case['expires'])
    signer.add_auth(request)
    base, query = request.url.split('?', 1)
    return base, dict(pair.split('=', 1) for pair in query.split('&'))


def main():
    PinnedClock.now_value = WHEN
    credentials = Credentials(ACCESS, SECRET)
    out = {'time': '2024-03-05T07:08:09Z', 'accessKey': ACCESS, 'secretKey': SECRET, 'requests': [],
           'presigned': []}
    for case in CASES:
        canonical, authorization = signed(case, credentials)
        out['requests'].append(dict(case, canonicalRequest=canonical, authorization=authorization))
    for case in PRESIGNED:
        base, query = presigned(case, credentials)
        out['presigned'].append(dict(case, base=base, query=query))
    json.dump(out, sys.stdout, indent=1, ensure_ascii=False, sort_keys=True)
    sys.stdout.write('\n')


if __name__ == '__main__':
    main()
