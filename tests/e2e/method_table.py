"""The 39 RPC methods in registration order, each with one request and what
the "Default" adapter answers to it: the reply's members with their kinds in
order, and the progress lines the call writes to standard output.

A request names a provider that is not loaded ("Nobody"), so it reaches the
"Default" adapter, which supports nothing: 250539758 with an empty StatusMsg.

Reply notation: a dict is an XML-RPC struct whose members must come in the
order written; a list is an array. bytes stand for base64, str for string,
int for int, bool for boolean.
"""

import xmlrpc.client

NOT_SUPPORTED = 250539758
PROVIDER = {"OESName": "Nobody", "Session": "7"}
FAILED = {"StatusCode": NOT_SUPPORTED, "StatusMsg": ""}


def _with(**members):
    """The standard failure pair followed by `members`."""
    reply = dict(FAILED)
    reply.update(members)
    return reply


def _line(method, suffix=""):
    return "OES_XmlRpcEngine::" + method + suffix


def _bin(data=b""):
    return xmlrpc.client.Binary(data)


# (method, params, expected reply, standard-output lines)
METHODS = [
    ("GetOESPlugins", (), [b'{\n\t"0" : "Default"\n}'], [_line("GetOESPlugins")]),
    ("GetOESInfo", (), [[]], [_line("GetOESInfo")]),
    ("StartOESPlugin", ({"OESPluginPath": "/nonexistent/libnothing.so"},),
     {"StatusCode": -1, "StatusMsg": "no such file"},
     [_line("StartOESPlugin", "Begin"), _line("StartOESPlugin", "End")]),
    ("CloseOESPlugin", ({"OESName": "Nobody"},),
     {"StatusCode": -1, "StatusMsg": "No Find OESName: Nobody"}, []),
    ("ShutDownServer", (), {}, []),
    ("OpenSession", ({"OESName": "Nobody"},), {"StatusCode": 0, "StatusMsg": "", "Session": "1"},
     [_line("OpenSession")]),
    ("CloseSession", ({"OESName": "Nobody", "Session": "1"},), {"StatusCode": 0, "StatusMsg": ""},
     [_line("CloseSession")]),
    ("GetUserSealList", (dict(PROVIDER, UserID="u"),), [FAILED, []], [_line("GetUserSealList")]),
    ("GetSealList", (PROVIDER,), [FAILED, []], [_line("GetSealList")]),
    ("GetSeal", (dict(PROVIDER, SealID=_bin(b"s")),), _with(SealData=b""), [_line("GetSeal")]),
    ("GetSealImage", (dict(PROVIDER, RegFlag=0, SealID=_bin(b"s")),),
     _with(SealPictureData=b"", SealPictureType="", SealPictureHeight=0, SealPictureWidth=0),
     [_line("GetSealImage")]),
    ("GetSealInfo", (dict(PROVIDER, SealID="s", SealData=_bin(b"d")),), FAILED,
     [_line("GetSealInfo")]),
    ("Sign", (dict(PROVIDER, DigestData=_bin(b"\x00\x01"), SealID=_bin(b"s")),),
     _with(SignatureValue=b""), [_line("Sign")]),
    ("Verify", (dict(PROVIDER, VerifyOnline=1, SignatureValue=_bin(b"v")),), FAILED, []),
    ("GetSignDateTime", (PROVIDER,), _with(SignTime=""),
     [_line("GetSignDateTime", "Begin"), _line("GetSignDateTime", "End")]),
    ("GetSignMethod", (PROVIDER,), _with(SignMethod=""), [_line("GetSignMethod")]),
    ("GetDigestMethod", (PROVIDER,), _with(DigestMethod=""), [_line("GetDigestMethod")]),
    ("Digest", (dict(PROVIDER, DigestMethod=_bin(b"SM3"), DigestData=_bin(b"x")),),
     _with(DigestValue=b""), [_line("Digest")]),
    ("Degist_Init", (dict(PROVIDER, DigestMethod=_bin(b"SM3")),),
     _with(DigestHandle="0", DigestHandle_I="0"), [_line("Degist_Init")]),
    ("Degist_Update", (dict(PROVIDER, DigestHandle="1", DigestHandle_I="2", DigestData=_bin(b"x")),),
     FAILED, [_line("Degist_Update")]),
    ("Degist_Final", (dict(PROVIDER, DigestHandle="1", DigestHandle_I="2"),), FAILED,
     [_line("Degist_Final")]),
    ("HasFunc", ("OESV4_Sign", {"OESName": "Default"}), [False], [_line("HasFunc")]),
    ("GetSignImage", (dict(PROVIDER, RegFlag=1, SignatureValue=_bin(b"v")),),
     _with(SealPictureData=b"", SealPictureType="", SealPictureHeight=0, SealPictureWidth=0),
     [_line("GetSignImage")]),
    ("CancelSeal", (dict(PROVIDER, SignatureValue=_bin(b"v")),), FAILED, [_line("CancelSeal")]),
    ("GetSignInfo", (dict(PROVIDER, SignatureValue=_bin(b"v")),), FAILED, [_line("GetSignInfo")]),
    ("GetCertList", (PROVIDER,), [FAILED, []], [_line("GetCertList")]),
    ("GetCert", (dict(PROVIDER, CertID="c"),), _with(SignCert=b""), [_line("GetCert")]),
    ("GetRawSignInfo", (dict(PROVIDER, SignValue=_bin(b"v")),), FAILED, [_line("GetRawSignInfo")]),
    ("RawSign", (dict(PROVIDER, DigestData=_bin(b"x")),), _with(SignatureValue=b""),
     [_line("RawSign")]),
    ("Login", (dict(PROVIDER, **{"usr.UserName": "alice", "PassWord": "secret-pw"}),), FAILED,
     [_line("Login")]),
    ("Logout", (PROVIDER,), FAILED, [_line("Logout")]),
    ("GetParamNameList", (PROVIDER,), _with(ExtendParam=b""), [_line("GetParamNameList")]),
    ("SetExtendParam", (dict(PROVIDER, ExtendParam=_bin(b"p"), ExtendParamValue=_bin(b"v")),),
     FAILED, [_line("SetExtendParam", "Begin")]),
    ("GetTimeStamp", (dict(PROVIDER, DigestData=_bin(b"x")),), _with(TimeStampValue=b""),
     [_line("GetTimeStamp", "Begin")]),
    ("GetTimeStampInfo", (dict(PROVIDER, TimeStampValue=_bin(b"t")),),
     _with(DigestData=b"", SignTime=b"", SignCert=b""), [_line("GetTimeStampInfo")]),
    ("VerifyTimeStamp", (dict(PROVIDER, DigestData=_bin(b"x"), TimeStampValue=_bin(b"t")),), FAILED,
     [_line("VerifyTimeStamp")]),
    ("VerifyCertChains",
     (dict(PROVIDER, SignCert=_bin(b"c"), VerifyOnline=False, SignTime="20240101"),),
     _with(AuthCert=b""), [_line("VerifyCertChains")]),
    ("VerifyCertCRL", (dict(PROVIDER, SignCert=_bin(b"c"), SignTime="20240101"),),
     _with(AuthCert=b"", LastUpdate="", NextUpdate=""), [_line("VerifyCertCRL")]),
    ("GetErrorMessage", (dict(PROVIDER, StatusCode=5),), {"StatusMsg": ""}, []),
]

METHOD_NAMES = [entry[0] for entry in METHODS]


def shape(value):
    """A reply as nested (kind, value) pairs, so kinds and member order count
    in comparisons: True and 1, or b"" and "", never compare equal."""
    if isinstance(value, dict):
        return ("struct", [(key, shape(member)) for key, member in value.items()])
    if isinstance(value, list):
        return ("array", [shape(element) for element in value])
    if isinstance(value, xmlrpc.client.Binary):
        return ("base64", value.data)
    if isinstance(value, bytes):
        return ("base64", value)
    if isinstance(value, bool):
        return ("boolean", value)
    if isinstance(value, int):
        return ("int", value)
    if isinstance(value, str):
        return ("string", value)
    return (type(value).__name__, value)
