#!/usr/bin/env python3
"""Signs the requests given as JSON lines on stdin with botocore's S3 signer
at a fixed time and prints one Authorization header per line."""
import datetime
import json
import sys
from unittest import mock

from botocore.auth import S3SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

for line in sys.stdin:
    r = json.loads(line)
    fixed = datetime.datetime.strptime(r["date"], "%Y%m%dT%H%M%SZ")
    req = AWSRequest(method=r["method"], url=r["url"], data=r["body"].encode())
    auth = S3SigV4Auth(Credentials(r["access"], r["secret"]), "s3", r["region"])
    with mock.patch("botocore.auth.datetime") as dt:
        dt.datetime.utcnow.return_value = fixed
        dt.datetime.strptime = datetime.datetime.strptime
        auth.add_auth(req)
    print(req.headers["Authorization"])
