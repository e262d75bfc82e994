{ A ward client in Free Pascal talking to orielhost over HTTP/JSON: creates a
  PublicServer object, reads the staff provider into a TBufDataset, renames
  one member of staff, saves the change back and releases the object.

    ward_client URL TOKEN STAFF_ID NEW_NAME
    ward_client http://127.0.0.1:8765 oriel-demo 2 "王医生"

  Build: fpc -Fu. ward_client.pas (fpc and fcl from Debian's fp-compiler and
  fp-units-fcl). }
program ward_client;

{$mode objfpc}{$H+}

uses
  cwstring, Classes, SysUtils, DB, BufDataset, fphttpclient, fpjson, jsonparser, orielpacket;

var
  Url, Token: string;

{ One request with a JSON body (or none); the answer parsed. }
function Request(const AMethod, APath: string; ABody: TJSONData): TJSONData;
var
  Http: TFPHTTPClient;
  Answer: TStringStream;
begin
  Http := TFPHTTPClient.Create(nil);
  Answer := TStringStream.Create('');
  try
    Http.AddHeader('Authorization', 'Bearer ' + Token);
    Http.AddHeader('Content-Type', 'application/json');
    if ABody <> nil then
      Http.RequestBody := TStringStream.Create(ABody.AsJSON);
    Http.HTTPMethod(AMethod, Url + APath, Answer, [200, 201]);
    Result := GetJSON(Answer.DataString);
  finally
    Http.RequestBody.Free;
    Http.Free;
    Answer.Free;
    ABody.Free;
  end;
end;

{ A method of the object; fails with the server's description when the call
  is a COM failure. }
function Invoke(const AObject, AMethod: string; AArgs: TJSONArray): TJSONObject;
begin
  Result := Request('POST', '/v1/objects/' + AObject + '/invoke',
    TJSONObject.Create(['method', AMethod, 'args', AArgs])) as TJSONObject;
  if Result.Integers['hresult'] <> 0 then
    raise Exception.Create(AMethod + ': ' + Result.FindPath('error.description').AsString);
end;

var
  ObjectId, Delta: string;
  Reply: TJSONObject;
  Staff: TBufDataset;
begin
  if ParamCount <> 4 then
  begin
    WriteLn('usage: ward_client URL TOKEN STAFF_ID NEW_NAME');
    Halt(2);
  end;
  Url := ParamStr(1);
  Token := ParamStr(2);
  UseIsoFormats;
  Staff := TBufDataset.Create(nil);
  try
    Reply := Request('POST', '/v1/objects', TJSONObject.Create(['progid', 'OrielPublic.PublicServer'])) as TJSONObject;
    ObjectId := Reply.Strings['id'];
    Reply.Free;
    try
      { All rows of DspStaff with their metadata (Count -1, Options 3). }
      Reply := Invoke(ObjectId, 'AS_GetRecords', TJSONArray.Create(['DspStaff', -1, 0, 3, '', nil, nil]));
      LoadPacket(Staff, Reply.FindPath('result.$packet').AsString);
      Reply.Free;
      WriteLn(Staff.RecordCount, ' members of staff');

      if not Staff.Locate('ID', StrToInt(ParamStr(3)), []) then
        raise Exception.Create('no member of staff ' + ParamStr(3));
      WriteLn('renaming ', Staff.FieldByName('NAME').AsString, ' to ', ParamStr(4));
      Staff.Edit;
      Staff.FieldByName('NAME').AsString := ParamStr(4);
      Staff.Post;

      Delta := SavePacket(Staff);
      Reply := Invoke(ObjectId, 'AS_ApplyUpdates',
        TJSONArray.Create(['DspStaff', TJSONObject.Create(['$packet', Delta]), 0, 0, nil]));
      WriteLn('saved, ', Reply.Arrays['args'].Integers[3], ' errors');
      Reply.Free;
    finally
      Request('DELETE', '/v1/objects/' + ObjectId, nil).Free;
    end;
  except
    on E: Exception do
    begin
      WriteLn(StdErr, E.Message);
      Halt(1);
    end;
  end;
  Staff.Free;
end.
