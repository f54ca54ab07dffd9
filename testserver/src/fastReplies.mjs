// Changes to the shared fast replies. Each change is announced to every
// signed-in agent over the WebSocket, as the real server does: 4000 after an
// add, edit or delete (the pages reload the list), 4001 with the new orders.
// Groups and replies share one id space, so `SetOrders` can name either.

let nextId = 1000

function freshId(store) {
  const used = store.menus.flatMap((m) => [Number(m.Id), ...m.Items.map((i) => Number(i.Id))])
  nextId = Math.max(nextId, ...used) + 1
  return nextId
}

/** Handlers for http.mjs, given its body reader and failure helpers. */
export function fastReplyActions({ jsonBody, fail }) {
  const menuOf = (ctx, id) => ctx.store.menus.find((m) => String(m.Id) === String(id)) ?? fail('分组不存在')
  const itemOf = (ctx, id) => {
    for (const m of ctx.store.menus) {
      const item = m.Items.find((i) => String(i.Id) === String(id))
      if (item) return { menu: m, item }
    }
    return fail('回复不存在')
  }
  const title = (b) => {
    const t = typeof b.Title === 'string' ? b.Title.trim() : ''
    if (!t) fail('分组标题不能是空！')
    if ([...t].length > 32) fail('分组标题不能超过32个字')
    return t
  }
  const reply = (ctx, b) => {
    const Message = typeof b.Message === 'string' ? b.Message : ''
    if (!Message.trim()) fail('消息不能是空！')
    const Resources = Array.isArray(b.Resources) ? b.Resources : []
    return { menu: menuOf(ctx, b.MenuId), Message, Resources }
  }
  const changed = (ctx, Id) => ctx.push(4000, 'UpdateRelpyResultModel', { Id: String(Id), CsUserId: String(ctx.agent.Id) })

  return {
    'POST CsImV2-ImFastReply/AddMenu'(ctx) {
      const Id = freshId(ctx.store)
      ctx.store.menus.push({ Id, Title: title(jsonBody(ctx)), Order: ctx.store.menus.length, Items: [] })
      changed(ctx, Id)
      return Id
    },
    'POST CsImV2-ImFastReply/EditMenu'(ctx) {
      const m = menuOf(ctx, ctx.query.get('id'))
      m.Title = title(jsonBody(ctx))
      changed(ctx, m.Id)
      return true
    },
    'GET CsImV2-ImFastReply/RemoveMenu'(ctx) {
      const m = menuOf(ctx, ctx.query.get('id'))
      ctx.store.menus.splice(ctx.store.menus.indexOf(m), 1)
      changed(ctx, m.Id)
      return true
    },
    'POST CsImV2-ImFastReply/AddReply'(ctx) {
      const { menu, Message, Resources } = reply(ctx, jsonBody(ctx))
      const Id = freshId(ctx.store)
      menu.Items.push({ Id, Message, Order: menu.Items.length, MenuId: menu.Id, Resources })
      changed(ctx, Id)
      return Id
    },
    'POST CsImV2-ImFastReply/EditReply'(ctx) {
      const { menu: from, item } = itemOf(ctx, ctx.query.get('id'))
      const { menu, Message, Resources } = reply(ctx, jsonBody(ctx))
      Object.assign(item, { Message, Resources, MenuId: menu.Id })
      if (menu !== from) {
        from.Items.splice(from.Items.indexOf(item), 1)
        menu.Items.push(item)
      }
      changed(ctx, item.Id)
      return true
    },
    'GET CsImV2-ImFastReply/RemoveReply'(ctx) {
      const { menu, item } = itemOf(ctx, ctx.query.get('id'))
      menu.Items.splice(menu.Items.indexOf(item), 1)
      changed(ctx, item.Id)
      return true
    },
    'POST CsImV2-ImFastReply/SetOrders'(ctx) {
      const items = jsonBody(ctx).Items
      if (!Array.isArray(items)) fail('Items 必须是列表')
      const all = ctx.store.menus.flatMap((m) => [m, ...m.Items])
      for (const { Id, Order } of items) {
        const hit = all.find((x) => String(x.Id) === String(Id))
        if (hit && Number.isInteger(Order)) hit.Order = Order
      }
      ctx.push(4001, 'UpdateRelpyOrderModel', {
        CsUserId: String(ctx.agent.Id),
        Orders: items.map(({ Id, Order }) => ({ Id: String(Id), Order })),
      })
      return true
    },
  }
}
