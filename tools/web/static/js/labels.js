// The families of queries as the staff know them, with the Chinese labels of
// queries and fields (the field name stays as the tooltip).

export const FAMILIES = [
  { id: 'payments', title: '付费', queries: ['pay', 'consumption', 'gift-card', 'zero-price', 'pay-preference'] },
  { id: 'overview', title: '付费概况', queries: ['overview-pay'] },
  { id: 'lobby', title: '大厅与账号',
    queries: ['days-online', 'hours-online', 'new-accounts', 'active-accounts', 'bind-phone', 'server-info'] },
  { id: 'match', title: 'MOVRA 比赛',
    queries: ['movra-pay', 'movra-match-coin', 'movra-cumulate-score', 'movra-group', 'movra-overview',
      'movra-enter', 'movra-statistical', 'movra-server-stress', 'movra-user-loss'] },
  { id: 'cards', title: '卡', queries: ['card-query', 'base-info'] },
  { id: 'channels', title: '渠道', queries: ['select-channel', 'query-condition'] },
];

// chart: how the reply's lists are drawn ('line', 'bar'; none: table only).
export const QUERIES = {
  'pay': { title: '付费行为' },
  'consumption': { title: '消费记录' },
  'gift-card': { title: '礼品卡使用' },
  'zero-price': { title: '零元购' },
  'pay-preference': { title: '付费偏好' },
  'overview-pay': { title: '付费概况' },
  'days-online': { title: '每日在线', chart: 'line' },
  'hours-online': { title: '24小时在线', chart: 'line' },
  'new-accounts': { title: '新增账号', chart: 'bar' },
  'active-accounts': { title: '活跃账号', chart: 'bar' },
  'bind-phone': { title: '手机绑定记录' },
  'server-info': { title: '服务器监控' },
  'movra-pay': { title: '比赛付费', chart: 'line' },
  'movra-match-coin': { title: '比赛币', chart: 'line' },
  'movra-cumulate-score': { title: '累计积分', chart: 'line' },
  'movra-group': { title: '玩家分组', chart: 'bar' },
  'movra-overview': { title: '每周参与人数', chart: 'bar' },
  'movra-enter': { title: '参赛漏斗', chart: 'line' },
  'movra-statistical': { title: '比赛统计', chart: 'bar' },
  'movra-server-stress': { title: '服务器压力', chart: 'line' },
  'movra-user-loss': { title: '用户流失', chart: 'line' },
  'card-query': { title: '卡查询' },
  'base-info': { title: '卡批次' },
  'select-channel': { title: '检索渠道' },
  'query-condition': { title: '查询条件' },
  'handle-channel': { title: '渠道编辑' },
};

const FIELDS = {
  m_strStartDate: '开始日期', m_strEndDate: '结束日期', m_strChannel: '渠道', m_strGoodsName: '商品名称',
  m_strUserId: '用户ID', m_iExcludeInternal: '排除内部账号', m_iDays: '天数', m_strToday: '今天',
  m_strMonthStart: '本月开始', m_iLastMonthDays: '上月天数', m_strBeginDate: '区间开始', m_iGoodsId: '商品ID',
  m_strBaseDate: '基准日期', m_strQueryDate: '查询日期', m_iBindType: '绑定类型', m_strPhone: '手机号',
  m_strBatchName: '批次名称', m_strActivation: '激活状态', m_strActiveUserID: '激活用户ID', m_strSeqId: '序列号',
  m_strCardNum: '卡号',
  m_iTotalMoney: '付费总额', m_iPayUserNum: '付费人数', m_iTotalCount: '总次数', m_iOrderMoney: '下单金额',
  m_iOrderUserNum: '下单人数', m_iOrderCount: '下单次数', m_iWatchUserNum: '查看人数', m_iWatchCount: '查看次数',
  m_iLoadUserNum: '加载人数', m_iLoadCount: '加载次数', m_iTotalChangeNum: '变动总数', m_iUseUserNum: '使用人数',
  m_vecEventTime: '时间', m_vecUserId: '用户ID', m_vecUserNick: '昵称', m_vecChannel: '渠道',
  m_vecGoodsName: '商品', m_vecGoodsPrice: '价格', m_vecIsFirst: '首次', m_vecPayType: '支付方式',
  m_vecEventValue1: '事件值1', m_vecEventValue2: '事件值2', m_vecEventDescribe: '描述', m_vecChangeNum: '变动数',
  m_vecOrderId: '订单号', m_vecDate: '日期', m_vecAvgOnline: '平均在线', m_vecMaxOnline: '最高在线',
  m_vecAvgMaxRatio: '平均/最高', m_vecHour: '小时', m_vecOnline: '在线人数', m_vecNewAdd: '新增',
  m_iTotalNewAdd: '新增合计', m_strDate: '日期', m_iActiveUser: '活跃用户', m_iActiveGuest: '活跃游客',
  m_vecPhone: '手机号', m_vecToShop: '进入商店', m_vecPayers: '付费人数', m_vecCoinAdd: '比赛币产出',
  m_vecCoinCost: '比赛币消耗', m_vecMaxUserAdd: '单人最高产出', m_vecAvgUserAdd: '人均产出', m_vecMaxScore: '最高积分',
  m_vecRookie: '新手', m_vecEntry: '入门', m_vecAdvanced: '进阶', m_vecProfessional: '专业', m_vecMaster: '大师',
  m_vecLegend: '传奇', m_vecWeekUsers: '每周参与人数', m_vecParticipants: '参与人数', m_vecMatches: '比赛场次',
  m_vecMaxUserMatches: '单人最多场次', m_vecMaxWinStreak: '最长连胜', m_vecSuccess10: '十连胜',
  m_vecFromTraining: '来自训练', m_vecFromLobby: '来自大厅', m_vecMatchUsers: '比赛人数', m_vecSuccessUsers: '获胜人数',
  m_vecUser: '用户', m_vecNick: '昵称', m_vecScore: '积分', m_vecCoin: '比赛币', m_vecSuccess: '胜场',
  m_vecAvgPlayers: '平均玩家', m_vecMaxPlayers: '最高玩家', m_vecAvgGames: '平均对局', m_vecMaxGames: '最高对局',
  m_vecEnterLobby: '进入大厅', m_vecMakeTeam: '组队', m_vecGameStart: '开始游戏', m_vecGameResult: '游戏结算',
  m_vecEmptyText: '备注', m_vecProductLabel: '产品', m_vecPhoneBound: '绑定手机', m_vecIsVip: 'VIP',
  m_vecNoInputCount: '未输入', m_vecNoPowerCount: '无权限', m_vecWatchNoOrder: '查看未下单',
  m_vecOrderNoFinish: '下单未完成', m_vecFinishCount: '完成', m_vecStateTimes: '状态时间',
  m_vecType: '类型', m_vecCardNum: '卡号', m_vecActivation: '激活状态', m_vecActiveUserID: '激活用户',
  m_vecActiveTime: '激活时间', m_vecBatchName: '批次', m_vecSeqId: '序列号', m_vecOperator: '操作人',
  m_vecOperatTime: '操作时间', m_vecSystemInfo: '系统信息', m_strServerName: '服务器', m_strServerNameCn: '服务器名称',
  m_strSystemInfo: '状态', m_strCreateTime: '时间', m_vecPel2Channel: '二代渠道', m_vecPel3Channel: '三代渠道',
  m_vecPel4Channel: '四代渠道', m_vecPel5Channel: '五代渠道', m_vecPel8Channel: '八代渠道',
  m_vecPel4BuyItems: '四代商品', m_vecPel5BuyItems: '五代商品', m_vecPel2Pel3BuyItems: '二三代商品',
  m_vecPel2Price: '二代价格', m_vecPel3Price: '三代价格', m_strUpToTime: '统计截至',
  m_OverviewPayPreToday: '今日', m_OverviewPayPreYesterday: '昨日', m_OverviewPayPreWeek: '本周',
  m_OverviewPayPreMonth: '本月', m_OverviewPayPreRange: '区间', m_Error: '错误',
};

// The Chinese label of a field (or of "list.field"); the name itself when there is none.
export function label(name) {
  if (FIELDS[name]) return FIELDS[name];
  const dot = name.lastIndexOf('.');
  if (dot >= 0) return label(name.slice(0, dot)) + '·' + label(name.slice(dot + 1));
  return name.replace(/^(m_|_)(str|i|f|b|vec)?/, '');
}
